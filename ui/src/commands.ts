// Every command the native side accepts (its arguments and its answer) and every
// event it sends (its payload), written once. The bridge, its test fake and every
// caller take their types from here, so a misspelt name or a wrong argument shape
// fails the type check instead of being refused at run time. Answers are what the
// native side writes; the page still checks what it does not trust.

export interface MonitorInfo {
  id: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  is_primary: boolean;
}

export interface DiscoveredDevice {
  id: string;
  name: string;
  ip: string;
  port: number;
  password_protected: boolean;
}

export interface PreviewResult {
  monitor: MonitorInfo;
  /** The whole data URL of the JPEG. */
  image_base64: string;
  capture_time_ms: number;
  resize_time_ms: number;
  encode_time_ms: number;
  total_time_ms: number;
}

export interface UpdateInfo {
  version: string;
  notes?: string;
  pub_date?: string;
}

export type InputEvent =
  | { MouseMove: { x: number; y: number } }
  | { MouseButton: { button: number; pressed: boolean } }
  | { MouseWheel: { delta: number } }
  | { Key: { code: string; pressed: boolean; modifiers: number } }
  | { SwitchMonitor: number };

interface HostStart {
  monitorId: number;
  targetFps: number;
  relayAddr: string;
  token?: string;
}

/** A command that takes no arguments has `args: undefined`; null answers carry no value. */
export interface Commands {
  get_settings: { args: undefined; answer: string };
  save_settings: { args: { settings: string }; answer: null };
  get_unattended_password: { args: undefined; answer: string };
  set_unattended_password: { args: { password: string }; answer: null };
  get_ask_consent: { args: undefined; answer: boolean };
  set_ask_consent: { args: { value: boolean }; answer: null };
  get_pellox_id: { args: undefined; answer: string };
  get_crash_report: { args: undefined; answer: string };
  save_diagnostics_log: { args: { content: string }; answer: string };
  protect_text: { args: { text: string }; answer: string };
  unprotect_text: { args: { text: string }; answer: string };
  get_autostart: { args: undefined; answer: boolean };
  set_autostart: { args: { enabled: boolean }; answer: null };
  get_hostname: { args: undefined; answer: string };
  get_host_endpoint: { args: undefined; answer: string };
  wake_on_lan: { args: { mac: string }; answer: null };
  get_monitors: { args: undefined; answer: MonitorInfo[] };
  capture_monitor_preview: { args: { monitorId: number; maxWidth: number; quality: number }; answer: PreviewResult };
  start_streaming_session: { args: HostStart; answer: string };
  start_streaming_session_relay: { args: HostStart; answer: string };
  stop_streaming_session: { args: undefined; answer: null };
  connect_as_viewer: { args: { address: string; password: string }; answer: null };
  connect_via_relay: {
    args: { relayAddr: string; hostId: string; password: string; token?: string };
    answer: null;
  };
  stop_viewer: { args: undefined; answer: null };
  send_input_event: { args: { event: InputEvent }; answer: null };
  set_quality_preset: { args: { maxDim: number }; answer: null };
  set_remote_stream_params: { args: { active: boolean; maxDim: number; quality: number }; answer: null };
  send_file: { args: { path: string }; answer: null };
  cancel_file: { args: { id: number }; answer: null };
  set_discoverable: { args: { visible: boolean; name: string }; answer: null };
  get_discovered_devices: { args: undefined; answer: DiscoveredDevice[] };
  respond_to_connection: { args: { requestId: number; allow: boolean }; answer: null };
  set_directory_base_url: { args: { url: string }; answer: null };
  // Operations of the window shell around the page.
  "shell:event.listen": { args: undefined; answer: null };
  "shell:event.unlisten": { args: undefined; answer: null };
  "shell:window.maximize": { args: undefined; answer: null };
  "shell:window.is_maximized": { args: undefined; answer: boolean };
  "shell:window.inner_size": { args: undefined; answer: { width: number; height: number } };
  "shell:window.title": { args: undefined; answer: string };
  "shell:updater.check": { args: undefined; answer: UpdateInfo | null };
  "shell:updater.download_and_install": { args: undefined; answer: null };
  "shell:process.restart": { args: undefined; answer: null };
  "shell:opener.open_url": { args: { url: string }; answer: null };
  "shell:opener.reveal_item_in_dir": { args: { path: string }; answer: null };
}

export type CommandName = keyof Commands;
export type CommandArgsOf<C extends CommandName> = Commands[C]["args"];
export type AnswerOf<C extends CommandName> = Commands[C]["answer"];
/** The argument list of `invoke`: nothing for a command without arguments. */
export type InvokeArgs<C extends CommandName> = CommandArgsOf<C> extends undefined ? [] : [args: CommandArgsOf<C>];

/**
 * Payloads as the page receives them. Those the page takes apart field by field
 * are `unknown`: they come from another program and are checked where they land.
 */
export interface Events {
  "video-packet": unknown;
  "encoder-ready": unknown;
  "connection-lost": unknown;
  "viewer-log": unknown;
  "cursor-update": unknown;
  "monitor-list": unknown;
  "host-heartbeat": null;
  "net-stats": unknown;
  "connection-request": unknown;
  viewers: unknown;
  "host-log": unknown;
  "file-send-started": unknown;
  "file-incoming": unknown;
  "file-progress": unknown;
  "file-received": unknown;
  "file-sent": unknown;
  "file-cancelled": unknown;
  "file-send-failed": unknown;
  "file-receive-failed": unknown;
  "pellox://drag-drop": unknown;
  "pellox://update-progress": { event?: unknown } | null;
}

export type EventName = keyof Events;
