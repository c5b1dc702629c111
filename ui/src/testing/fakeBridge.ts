// A stand-in for the native side in unit tests: records every call as the native
// side would receive it (JSON text), answers from a script, and emits events.
import { EventHub, decodeAnswer, encodeArgs, type Bridge, type CommandArgs, type EventHandler } from "../bridge";

export interface FakeCall {
  cmd: string;
  /** The JSON text the native side would receive. */
  argsText: string;
  /** That text parsed again, so left-out keys are really absent. */
  args: Record<string, unknown>;
}

type Reply = unknown | ((args: Record<string, unknown>, call: FakeCall) => unknown);

interface Script {
  reply: Reply;
  fails: boolean;
  once: boolean;
}

export interface FakeBridge extends Bridge {
  readonly calls: FakeCall[];
  callsTo(cmd: string): FakeCall[];
  /** Answer every later call of `cmd` with this value (or what the function returns or resolves to). */
  answer(cmd: string, reply: Reply): FakeBridge;
  /** Answer only the next call of `cmd`; earlier scripts for it resume afterwards. */
  answerOnce(cmd: string, reply: Reply): FakeBridge;
  /** Reject every later call of `cmd` with this error text. */
  fail(cmd: string, message: string): FakeBridge;
  failOnce(cmd: string, message: string): FakeBridge;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

export function createFakeBridge(answers: Record<string, Reply> = {}): FakeBridge {
  const hub = new EventHub();
  const scripts = new Map<string, Script[]>();
  const calls: FakeCall[] = [];

  const push = (cmd: string, script: Script) => {
    const list = scripts.get(cmd) ?? [];
    if (script.once) list.unshift(script);
    else list.push(script);
    scripts.set(cmd, list);
  };

  const fake: FakeBridge = {
    calls,
    callsTo: (cmd) => calls.filter((c) => c.cmd === cmd),
    answer(cmd, reply) {
      scripts.set(
        cmd,
        (scripts.get(cmd) ?? []).filter((s) => s.once),
      );
      push(cmd, { reply, fails: false, once: false });
      return fake;
    },
    answerOnce(cmd, reply) {
      push(cmd, { reply, fails: false, once: true });
      return fake;
    },
    fail(cmd, message) {
      scripts.set(
        cmd,
        (scripts.get(cmd) ?? []).filter((s) => s.once),
      );
      push(cmd, { reply: message, fails: true, once: false });
      return fake;
    },
    failOnce(cmd, message) {
      push(cmd, { reply: message, fails: true, once: true });
      return fake;
    },
    async invoke<T>(cmd: string, args?: CommandArgs): Promise<T> {
      const encoded = encodeArgs(args);
      const argsText = typeof encoded === "string" ? encoded : "<bytes>";
      const call: FakeCall = {
        cmd,
        argsText,
        args: typeof encoded === "string" ? (JSON.parse(encoded) as Record<string, unknown>) : {},
      };
      calls.push(call);
      const list = scripts.get(cmd);
      const script = list?.[0];
      if (!script) throw new Error(`Command ${cmd} not found`);
      if (script.once) list.shift();
      if (script.fails) throw new Error(String(script.reply));
      const value =
        typeof script.reply === "function"
          ? await (script.reply as (a: Record<string, unknown>, c: FakeCall) => unknown)(call.args, call)
          : script.reply;
      // Round-trip through JSON text as the real bridge does.
      return decodeAnswer<T>(JSON.stringify(value ?? null));
    },
    listen<T>(event: string, handler: EventHandler<T>) {
      return hub.listen(event, handler);
    },
    emit(event, payload) {
      hub.dispatch(event, JSON.parse(JSON.stringify(payload ?? null)));
    },
    listenerCount: (event) => hub.count(event),
  };

  for (const [cmd, reply] of Object.entries(answers)) fake.answer(cmd, reply);
  return fake;
}
