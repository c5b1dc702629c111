// A stand-in for the native side in unit tests: records every call as the native
// side would receive it (JSON text), answers from a script, and emits events.
import { EventHub, decodeAnswer, encodeArgs, type Bridge, type CommandArgs, type EventHandler } from "../bridge";
import type { AnswerOf, CommandName, EventName, Events, InvokeArgs } from "../commands";

export interface FakeCall {
  cmd: string;
  /** The JSON text the native side would receive. */
  argsText: string;
  /** That text parsed again, so left-out keys are really absent. */
  args: Record<string, unknown>;
}

type Responder = (args: Record<string, unknown>, call: FakeCall) => unknown;
type Reply = Responder | string | number | boolean | null | object;

interface Script {
  reply: Reply;
  fails: boolean;
  once: boolean;
}

export interface FakeBridge extends Bridge {
  readonly calls: FakeCall[];
  callsTo(cmd: CommandName): FakeCall[];
  /** Answer every later call of `cmd` with this value (or what the function returns or resolves to). */
  answer(cmd: CommandName, reply: Reply): FakeBridge;
  answer(cmd: CommandName, reply: Responder): FakeBridge;
  /** Answer only the next call of `cmd`; earlier scripts for it resume afterwards. */
  answerOnce(cmd: CommandName, reply: Reply): FakeBridge;
  /** Reject every later call of `cmd` with this error text. */
  fail(cmd: CommandName, message: string): FakeBridge;
  failOnce(cmd: CommandName, message: string): FakeBridge;
  emit<E extends EventName>(event: E, payload: Events[E]): void;
  listenerCount(event: EventName): number;
}

export function createFakeBridge(answers: Partial<Record<CommandName, Reply>> = {}): FakeBridge {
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
    async invoke<C extends CommandName>(cmd: C, ...rest: InvokeArgs<C>): Promise<AnswerOf<C>> {
      const [args] = rest as [CommandArgs?];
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
      return decodeAnswer<AnswerOf<C>>(JSON.stringify(value ?? null));
    },
    listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>) {
      return hub.listen(event, handler);
    },
    emit(event, payload) {
      hub.dispatch(event, JSON.parse(JSON.stringify(payload ?? null)));
    },
    listenerCount: (event) => hub.count(event),
  };

  for (const [cmd, reply] of Object.entries(answers) as [CommandName, Reply][]) fake.answer(cmd, reply);
  return fake;
}
