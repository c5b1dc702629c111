// The whole-program benchmark's reference for the viewer's drawing: a bare
// page in the same web engine, in a window like the program's (GTK 3,
// WebKitGTK 4.1, no hardware acceleration, the same size), that draws a
// decoded JPEG on every animation frame, either over the whole canvas (of the
// program's frame size) or as a 300×300 region moving across it, and reads
// back the same strip the benchmark's stamp reader reads from the program's
// page. It prints
// one JSON object and exits:
//   {"fps", "frame_ms" (animation-frame interval, median), "decode_ms"
//    (createImageBitmap of one such JPEG in a worker, median), "jpeg_kB"}
//
//   bare_page WIDTH HEIGHT CANVAS_WIDTH CANVAS_HEIGHT whole|region WARM_UP_MS MEASURED_MS
//             STAMP_X STAMP_Y STAMP_CELL

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// main replaces __PARAMS__ with a JSON object before loading. The script makes its six pictures
// first, timing 18 decodes (three each), and only then starts the frame loop. Reading the strip
// back on each frame makes the drawing part of the frame's cost. The first frame after the warm-up
// only sets the start: 300 further frames over 5 s give 60 fps. A region turns round when its next
// step would leave the canvas. One message goes to the `bench` handler, with either the figures or
// an `error` key.
const char* const kPage = R"HTML(<!doctype html>
<html><head><style>
html, body { margin: 0; height: 100%; background: #000; overflow: hidden; }
body { display: flex; align-items: center; justify-content: center; }
canvas { max-width: 100%; max-height: 100%; display: block; }
</style></head><body><canvas id="c"></canvas><script>
const P = __PARAMS__;
const W = P.w, H = P.h, R = 300, BITS = 16;
const report = (value) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(value));
const median = (v) => { const s = [...v].sort((a, b) => a - b); return s.length ? s[s.length >> 1] : 0; };
const decoder = new Worker(URL.createObjectURL(new Blob([
  "onmessage = (e) => createImageBitmap(e.data).then((b) => postMessage(b, [b]));"])));
const decode = (blob) => new Promise((resolve) => {
  decoder.onmessage = (e) => resolve(e.data);
  decoder.postMessage(blob);
});
// The full-screen scene's six video-like pictures (screen_scenes.cpp), as
// JPEG at q92; a region is the top-left corner of each.
async function pictures(width, height) {
  const out = [], times = [];
  let bytes = 0;
  for (let frame = 0; frame < 6; frame++) {
    const c = document.createElement("canvas");
    c.width = width; c.height = height;
    const g = c.getContext("2d");
    const d = g.createImageData(width, height);
    const phase = frame * 0.4;
    for (let y = 0; y < height; y++) {
      const b = Math.trunc(60 * Math.cos(y * 5.0 / H - phase));
      for (let x = 0; x < width; x++) {
        const a = Math.trunc(60 * Math.sin(x * 6.0 / W + phase));
        const grain = (Math.imul(x, 73856093) ^ Math.imul(y, 19349663) ^ Math.imul(frame, 83492791)) >>> 27;
        const o = (y * width + x) * 4;
        d.data[o] = (110 + a + grain) & 255;
        d.data[o + 1] = (120 + b + grain) & 255;
        d.data[o + 2] = (128 + Math.trunc((a - b) / 2) + grain) & 255;
        d.data[o + 3] = 255;
      }
    }
    g.putImageData(d, 0, 0);
    const blob = await new Promise((r) => c.toBlob(r, "image/jpeg", 0.92));
    bytes += blob.size;
    for (let k = 0; k < 3; k++) {
      const t = performance.now();
      const bitmap = await decode(blob);
      times.push(performance.now() - t);
      if (k < 2) bitmap.close(); else out.push(bitmap);
    }
  }
  return {out, decodeMs: median(times), kB: bytes / 6 / 1000};
}
(async () => {
  const whole = P.mode === "whole";
  const made = await pictures(whole ? W : R, whole ? H : R);
  const canvas = document.getElementById("c");
  canvas.width = W; canvas.height = H;
  const ctx = canvas.getContext("2d", {alpha: false});
  ctx.fillStyle = "#336"; ctx.fillRect(0, 0, W, H);
  // The benchmark's stamp reader, as it runs in the program's page.
  const probe = document.createElement("canvas");
  const pctx = probe.getContext("2d", {willReadFrequently: true});
  probe.width = 2 * BITS * P.cell; probe.height = P.cell;
  let x = W / 20, y = H / 20, dx = 8, dy = 4, n = 0, frames = 0, last = 0, started = 0;
  const intervals = [];
  const begin = performance.now();
  const frame = (now) => {
    if (!whole) {
      if (x + dx < 0 || x + dx + R > W) dx = -dx;
      if (y + dy < 0 || y + dy + R > H) dy = -dy;
      x += dx; y += dy;
    }
    ctx.drawImage(made.out[n++ % made.out.length], whole ? 0 : x, whole ? 0 : y);
    pctx.drawImage(canvas, P.x, P.y, probe.width, probe.height, 0, 0, probe.width, probe.height);
    pctx.getImageData(0, 0, probe.width, probe.height);
    if (now - begin >= P.warmUp) {
      if (!started) started = now; else { frames++; intervals.push(now - last); }
      if (now - started >= P.measured) {
        report({fps: frames / ((now - started) / 1000), frame_ms: median(intervals),
                decode_ms: made.decodeMs, jpeg_kB: made.kB});
        return;
      }
    }
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})().catch((e) => report({error: String(e)}));
</script></body></html>)HTML";

// Shared by main and the two callbacks that can end the main loop. The status starts as failure,
// so a run that times out exits with 1 without setting anything.
struct Run {
  GMainLoop* loop = nullptr;
  int status = 1;
};

// Runs on the main loop when the page posts its message: prints it, sets the exit status and ends
// the loop.
void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // This string is a new allocation that has to be freed here, after its last use below; the value
  // itself belongs to `result` and is not released.
  char* text = jsc_value_to_string(value);
  std::puts(text);
  std::fflush(stdout);
  // Looks for the quoted key, which the page writes only when its script failed. The JSON is
  // printed in both cases, so a caller tells them apart by the exit status or the key.
  run->status = std::string_view(text).find("\"error\"") == std::string_view::npos ? 0 : 1;
  g_free(text);
  g_main_loop_quit(run->loop);
}

}  // namespace

// Sets everything up before the page loads, then leaves control to the GTK main loop until a
// callback quits it. Exits with 0 for a result, 1 for a script error or a timeout and 2 for wrong
// usage.
int main(int argc, char** argv) {
  // The program's name and ten arguments.
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: bare_page WIDTH HEIGHT CANVAS_WIDTH CANVAS_HEIGHT whole|region "
                 "WARM_UP_MS MEASURED_MS STAMP_X STAMP_Y STAMP_CELL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  // These two size the window only; the canvas has its own size in the third and fourth arguments,
  // and the page's style scales it down to fit.
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  // The arguments go in as they are and become part of the script, so all but the mode must be
  // plain numbers. For example 1920 1080 whole 1000 5000 begins
  // {"w":1920,"h":1080,"mode":"whole","warmUp":1000. A mode other than `whole` draws regions.
  const std::string params = std::string("{\"w\":") + argv[3] + ",\"h\":" + argv[4] +
                             ",\"mode\":\"" + argv[5] + "\",\"warmUp\":" + argv[6] +
                             ",\"measured\":" + argv[7] + ",\"x\":" + argv[8] +
                             ",\"y\":" + argv[9] + ",\"cell\":" + argv[10] + "}";
  std::string page = kPage;
  // The placeholder occurs once in the page and has to stay there: if find came back empty-handed,
  // replace would throw.
  page.replace(page.find("__PARAMS__"), std::string_view("__PARAMS__").size(), params);

  Run run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The name has to agree in three places: here, in the signal's detail below and in the page's
  // messageHandlers.bench. The view is then built on this same manager, which is what connects the
  // page to the callback.
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(received), &run);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  // As the program runs by default: its start-up turns the GPU off.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  // The page comes from the string; the address only gives it a base and an origin.
  webkit_web_view_load_html(view, page.c_str(), "http://localhost/");
  // Ends a run whose page never reports, which would otherwise keep the loop going forever. Making
  // the pictures, the warm-up and the measured time all have to fit into these 120 s.
  g_timeout_add_seconds(
      120,
      +[](gpointer data) -> gboolean {
        std::fputs("bare_page: no result within 120 s\n", stderr);
        g_main_loop_quit(static_cast<Run*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &run);
  // Blocks until a callback quits the loop. Both callbacks hold a pointer to `run`, which lives on
  // this stack frame until main returns.
  g_main_loop_run(run.loop);
  gtk_widget_destroy(window);
  g_main_loop_unref(run.loop);
  return run.status;
}
