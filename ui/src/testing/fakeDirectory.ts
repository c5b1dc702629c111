// A directory service on 127.0.0.1 for tests: records each request and answers from a script.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface ScriptedAnswer {
  status: number;
  body?: string;
}

export interface FakeDirectory {
  readonly url: string;
  readonly requests: RecordedRequest[];
  /** The answer to every following request (until changed). */
  answer(status: number, body?: unknown): void;
  close(): Promise<void>;
}

export async function startFakeDirectory(): Promise<FakeDirectory> {
  const requests: RecordedRequest[] = [];
  let next: ScriptedAnswer = { status: 204 };
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      requests.push({
        method: req.method ?? "",
        path: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      });
      res.statusCode = next.status;
      if (next.body !== undefined) res.setHeader("Content-Type", "application/json");
      res.end(next.body ?? "");
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    answer(status, body) {
      next = { status, body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body) };
    },
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
