// The connection and its forms as the viewer's cards see them, made by the page root.

import type { ViewerConnection } from "./connection";
import type { RecentSession } from "./recents";

export interface ConnectionPart {
  connection: ViewerConnection;
  directAddress: string;
  setDirectAddress(address: string): void;
  hostIdField: string;
  setHostIdField(id: string): void;
  pinField: string;
  setPinField(pin: string): void;
  formId: string;
  setFormId(id: string): void;
  formPassword: string;
  setFormPassword(password: string): void;
  renameId: string | null;
  setRenameId(id: string | null): void;
  renameText: string;
  setRenameText(text: string): void;
  connectRecent(item: RecentSession): Promise<void>;
}
