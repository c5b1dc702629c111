// The page's one way to the native side: named commands (and "shell:" operations)
// go out through the WebKit script message handler "pellox"; events come back
// through window.__pelloxEvent, which the native side calls on the GTK main thread.
// Each of its scripts also reads window.__pelloxVideoBacklog, how much video
// waits in the page for its decode.
import { createContext, useContext } from "react";
import type { AnswerOf, CommandName, EventName, Events, InvokeArgs } from "./commands";

/** Arguments as they go on the wire: an object, or raw bytes. */
export type CommandArgs = object | Uint8Array;
export type EventHandler<T = unknown> = (payload: T) => void;

export interface Bridge {
  invoke<C extends CommandName>(cmd: C, ...args: InvokeArgs<C>): Promise<AnswerOf<C>>;
  listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): () => void;
}

interface PelloxMessageHandler {
  postMessage(message: { cmd: string; args: string | Uint8Array }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { pellox?: PelloxMessageHandler } };
    __pelloxEvent?: (name: string, payload: unknown) => void;
    __pelloxVideoBacklog?: number;
  }
}

/** The text of a rejection, whatever shape the native side or a library gave it. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** Arguments as the native side receives them: JSON text, or raw bytes. */
export function encodeArgs(args: CommandArgs | undefined): string | Uint8Array {
  if (args instanceof Uint8Array) return args;
  return JSON.stringify(args ?? {});
}

/** Answers arrive as JSON text ("null" for no value). */
export function decodeAnswer<T>(answer: unknown): T {
  if (typeof answer !== "string") return answer as T;
  return JSON.parse(answer) as T;
}

/** Keeps event listeners page-side; an event nobody listens to is dropped. */
export class EventHub {
  private readonly listeners = new Map<string, Set<EventHandler>>();

  listen<T>(event: string, handler: EventHandler<T>): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as EventHandler;
    set.add(h);
    return () => {
      const current = this.listeners.get(event);
      current?.delete(h);
      if (current && current.size === 0) this.listeners.delete(event);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        // Never throw back into the native caller; surface it as an uncaught page
        // error so the page's error capture logs it.
        queueMicrotask(() => {
          throw err;
        });
      }
    }
  }

  count(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}

function createNativeBridge(): Bridge {
  const hub = new EventHub();
  if (typeof window !== "undefined") {
    window.__pelloxEvent = (name, payload) => hub.dispatch(name, payload);
  }
  return {
    async invoke<C extends CommandName>(cmd: C, ...rest: InvokeArgs<C>): Promise<AnswerOf<C>> {
      const [args] = rest as [CommandArgs?];
      const handler = typeof window !== "undefined" ? window.webkit?.messageHandlers?.pellox : undefined;
      if (!handler) throw new Error(`native bridge unavailable for ${cmd}`);
      let answer: unknown;
      try {
        answer = await handler.postMessage({ cmd, args: encodeArgs(args) });
      } catch (err) {
        throw new Error(errorText(err));
      }
      return decodeAnswer<AnswerOf<C>>(answer);
    },
    listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): () => void {
      return hub.listen(event, handler);
    },
  };
}

export const nativeBridge: Bridge = createNativeBridge();

/** Where the native side reads how much video waits for its decode. */
export function reportVideoBacklog(bytes: number): void {
  if (typeof window !== "undefined") window.__pelloxVideoBacklog = bytes;
}

export function invoke<C extends CommandName>(cmd: C, ...args: InvokeArgs<C>): Promise<AnswerOf<C>> {
  return nativeBridge.invoke(cmd, ...args);
}

export function listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): () => void {
  return nativeBridge.listen(event, handler);
}

/** Components reach the bridge through this context so tests can hand in a fake. */
export const BridgeContext = createContext<Bridge>(nativeBridge);

export function useBridge(): Bridge {
  return useContext(BridgeContext);
}
