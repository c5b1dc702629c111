/*
 * Runs a desktop program under test and acts on it as a user and a desktop would. ChildProcess
 * launches the helpers (session bus, openbox, WebKitWebDriver) in process groups of their own and
 * kills them when its owner lets go. WebDriver turns page actions into HTTP requests to its driver
 * child. The window functions open a short-lived X connection per call and find the window by
 * title, while the tray functions find the menu on D-Bus by process id. The bus has to be up and
 * its address exported before the tray functions or TrayHost are used, and TrayHost answers on a
 * thread of its own.
 */
#include "desktop_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace pellox::test {
namespace {

using namespace std::chrono_literals;

// Xlib's default handler ends the process on a protocol error. A window can vanish between being
// listed and being queried, so window_state installs this one for as long as it looks.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Prefers the UTF-8 title of _NET_WM_NAME and falls back to the older WM_NAME, which XFetchName
// reads. nullopt means that the window has neither.
std::optional<std::string> window_title(Display* display, Window window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title. An absent property
  // still returns Success but leaves data null, hence the second test.
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    return title;
  }
  if (data != nullptr) XFree(data);
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    std::string title = name;
    XFree(name);
    return title;
  }
  return std::nullopt;
}

// The program's window is titled "pellox", or "pellox — 1 viewer connected"
// while it hosts someone.
bool is_titled(const std::string& name, const std::string& title) {
  // The separator is part of the prefix, so "pellox — 1 viewer connected" matches "pellox" but
  // "pellox settings" does not.
  return name == title || name.starts_with(title + " \u2014 ");
}

// Depth-first through the tree: the window manager reparents clients.
Window find_window(Display* display, Window root, const std::string& title) {
  if (auto name = window_title(display, root); name && is_titled(*name, title)) {
    // Only client windows carry WM_STATE or at least a WM_CLASS; the title
    // alone is enough here since the frame has none.
    return root;
  }
  Window parent = 0, unused = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // A window that is gone by now makes the query fail; its branch then counts as holding no match,
  // and the search goes on with its siblings.
  if (!XQueryTree(display, root, &unused, &parent, &children, &count)) return 0;
  Window found = 0;
  // XQueryTree lists children from the bottom of the stack to the top, so of several windows with
  // a matching title at one level the lowest is found.
  for (unsigned i = 0; i < count && found == 0; ++i) {
    found = find_window(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Returns the first 32-bit item of a property, or -1 when it is missing, empty or of another type
// or format. Callers compare against positive values, so -1 reads as "not so".
long long_property(Display* display, Window window, const char* name, Atom type_wanted) {
  const Atom atom = XInternAtom(display, name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(display, window, atom, 0, 2, False, type_wanted, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count > 0 && format == 32) {
    // Xlib hands out format 32 items as C longs, which take 8 bytes each on 64-bit Linux. Reading
    // them as 32-bit integers would pick up the wrong bytes from the second item on.
    value = reinterpret_cast<long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  return value;
}

// Whether the atom list `name` of `window` holds `wanted`.
bool atom_listed(Display* display, Window window, const char* name, const char* wanted) {
  const Atom atom = XInternAtom(display, name, False);
  const Atom target = XInternAtom(display, wanted, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Looks at the first 64 atoms at most. A window without the property leaves data null and gives
  // false.
  if (XGetWindowProperty(display, window, atom, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == target;
  }
  if (data != nullptr) XFree(data);
  return found;
}

// Receives the answer from curl piece by piece, possibly in several calls, so it appends.
// Returning anything but the full byte count would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// An empty name becomes null, which makes Xlib use the DISPLAY variable of this process. The
// caller closes the connection.
Display* open_display(const std::string& display) {
  return XOpenDisplay(display.empty() ? nullptr : display.c_str());
}

// curl's socket, made in the driver's network namespace: only the calling
// thread moves there, and only for the call.
curl_socket_t socket_in_namespace(void* data, curlsocktype, curl_sockaddr* address) {
  const int target = *static_cast<int*>(data);
  // Opened before the move, as this descriptor is the only way back. The path names the thread and
  // not the process, because setns changes the namespace of the calling thread alone.
  const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    if (home >= 0) ::close(home);
    return CURL_SOCKET_BAD;
  }
  // A socket belongs for life to the namespace it was created in. It therefore still reaches the
  // driver's loopback after the thread has gone home.
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  // The thread returns before the result of socket() is looked at, so a failed socket does not
  // leave it in the wrong namespace.
  const bool back = ::setns(home, CLONE_NEWNET) == 0;
  ::close(home);
  if (!back) {
    // A thread left in the other namespace would talk to the wrong network.
    std::abort();
  }
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

}  // namespace

// Looks first in the launch's own variables and then in this process's environment, since a child
// gets the second with the first laid over it. An unset variable gives an empty string.
std::string Launch::variable(const std::string& name) const {
  for (const auto& [key, value] : env) {
    if (key == name) return value;
  }
  const char* own = std::getenv(name.c_str());
  return own ? own : "";
}

// Success means only that the fork worked: a program that cannot be executed shows up later as
// exit status 127. Linux ties the death signal set in the child to the thread that forked, so call
// this from a thread that outlives the child.
std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(
    const std::vector<std::string>& argv, const std::filesystem::path& log, const Launch& launch) {
  // Holds pointers into the strings of prefix and argv, which stay alive until the exec; execvp
  // wants the list to end with a null pointer.
  std::vector<char*> args;
  // The prefix comes first, so a wrapper command given there is what gets executed, with the real
  // command as its arguments.
  for (const std::string& arg : launch.prefix) args.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Stays -1 when no log is named, and the child then writes to the output of the test itself.
  int log_fd = -1;
  if (!log.empty()) {
    // Appending lets several processes share one log without overwriting each other. The
    // close-on-exec flag drops this descriptor in the new program, while the copies made by dup2
    // lack the flag and survive.
    log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) return std::unexpected("cannot open " + log.string());
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // A test that crashes or is killed runs no destructor: without this its
    // driver, bus and window manager (and the program under the driver, whose
    // display then goes) would go on using the machine for the rest of the run.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may die after the fork but before the prctl, and no signal would then come. The
    // child would have a new parent by now, which is why the pid was taken before forking.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    if (log_fd >= 0) {
      ::dup2(log_fd, STDOUT_FILENO);
      ::dup2(log_fd, STDERR_FILENO);
    }
    // Overwrites inherited values, and does so before execvp, so a PATH set here also decides
    // where the program is looked for.
    for (const auto& [name, value] : launch.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (log_fd >= 0) ::close(log_fd);
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { kill(); }

// Polls until the child ends or the time is up; nullopt means that it still runs. The status is
// kept in status_ because a child can be reaped only once, so later calls answer from there.
std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Follows the shell's convention for a death by signal: SIGKILL is 9, so a killed child
      // reports 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Checked after the poll, so a timeout of zero still asks once.
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

void ChildProcess::kill() {
  // A reaped pid may already belong to another process, so nothing is signalled once a status is
  // known. A pid of 0 would turn the group kill below into one of the caller's own group.
  if (pid_ <= 0 || status_) return;
  // The whole group: the program's web processes go with it.
  ::kill(-pid_, SIGKILL);
  // Reaps the killed child, which would otherwise stay a zombie until the test process ends.
  wait_for_exit(5s);
}

// Starts a bus on a socket of the caller's choice without touching this process's environment, so
// that several buses can run side by side.
std::expected<std::unique_ptr<ChildProcess>, std::string> start_session_bus_at(
    const std::filesystem::path& path, const Launch& launch) {
  // With --nofork the daemon stays the direct child, so the pid held here is the one to kill. A
  // daemon that forked away would escape.
  auto bus = ChildProcess::start({"dbus-daemon", "--session", "--nofork", "--nosyslog",
                                  "--address=unix:path=" + path.string()},
                                 {}, launch);
  if (!bus) return bus;
  // The socket file appearing is the sign that the bus listens. 100 rounds of 50 ms give it about
  // five seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(50ms);
  // Returning here destroys bus, which kills the daemon.
  if (!std::filesystem::exists(path)) return std::unexpected("the session bus did not start");
  return bus;
}

// Puts the pid in the socket's name so that test processes running at once do not meet, and
// exports the address once the bus is up. Children started later inherit it, and session_bus() and
// SessionBusObject connect through it.
std::expected<std::unique_ptr<ChildProcess>, std::string> start_session_bus() {
  const auto path =
      std::filesystem::temp_directory_path() / ("pellox-bus-" + std::to_string(::getpid()));
  auto bus = start_session_bus_at(path, {});
  if (!bus) return bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);
  return bus;
}

std::expected<std::unique_ptr<ChildProcess>, std::string> start_window_manager(
    const Launch& launch) {
  auto wm = ChildProcess::start({"openbox", "--sm-disable"}, {}, launch);
  if (!wm) return wm;
  // Watches the display that the child was given, which may differ from the one this process uses.
  Display* display = open_display(launch.variable("DISPLAY"));
  if (display == nullptr) return std::unexpected("cannot open the display");
  bool ready = false;
  for (int i = 0; i < 100 && !ready; ++i) {
    // A window manager that follows EWMH sets this property on the root window once it has taken
    // over. Until then long_property gives -1. Clients mapped earlier might go unmanaged, so
    // callers get wm only after this.
    ready = long_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK",
                          XA_WINDOW) > 0;
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  XCloseDisplay(display);
  if (!ready) return std::unexpected("openbox did not take the screen");
  return wm;
}

// Gives -1 as long as no driver process has been started.
pid_t WebDriver::pid() const { return driver_ ? driver_->pid() : -1; }

std::expected<std::unique_ptr<WebDriver>, std::string> WebDriver::start(
    const std::filesystem::path& log) {
  return start(log, {}, {});
}

std::expected<std::unique_ptr<WebDriver>, std::string> WebDriver::start(
    const std::filesystem::path& log, const Launch& launch, const std::string& net_namespace) {
  // Made first so that the early returns below clean up through the destructor, whatever has been
  // opened or started by then.
  auto driver = std::unique_ptr<WebDriver>(new WebDriver());
  if (!net_namespace.empty()) {
    // Kept open for the life of the object, because request() enters the namespace anew whenever
    // curl needs a socket.
    driver->net_namespace_fd_ = ::open(net_namespace.c_str(), O_RDONLY | O_CLOEXEC);
    if (driver->net_namespace_fd_ < 0) return std::unexpected("cannot open " + net_namespace);
  }
  // Free where the calling thread is: a caller that names a namespace runs
  // inside it, which two installations may share.
  driver->port_ = free_port();
  auto child = ChildProcess::start(
      {"WebKitWebDriver", "--port=" + std::to_string(driver->port_), "--host=127.0.0.1"}, log,
      launch);
  if (!child) return std::unexpected(child.error());
  driver->driver_ = std::move(*child);
  // The driver takes a moment to listen, and refused connections come back as errors from
  // request(). The first valid answer without an error ends the wait.
  for (int i = 0; i < 100; ++i) {
    if (driver->request("GET", "/status", std::nullopt)) return driver;
    std::this_thread::sleep_for(50ms);
  }
  return std::unexpected("WebKitWebDriver did not answer");
}

// The order matters: the session is deleted while the driver can still answer, then the driver is
// killed, and the namespace descriptor goes last because the delete request may need it.
WebDriver::~WebDriver() {
  if (!session_.empty()) (void)delete_session();
  driver_.reset();
  if (net_namespace_fd_ >= 0) ::close(net_namespace_fd_);
}

// Sends one command and returns the "value" member of the answer, or null JSON when there is none.
// Failures to connect, answers that are not JSON and errors reported by the driver all come back
// as text.
std::expected<Json, std::string> WebDriver::request(const std::string& method,
                                                    const std::string& path,
                                                    const std::optional<Json>& body) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected("curl_easy_init failed");
  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  std::string answer;
  // curl keeps only the pointer given to CURLOPT_POSTFIELDS, so this string has to live until the
  // transfer is over.
  const std::string payload = body ? body->dump() : "";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces only the verb in the request line. A body comes from POSTFIELDS alone, so GET and
  // DELETE are sent without one.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Keeps a proxy set in the environment from catching requests meant for the loopback address.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Longer than a page script may take (the session's script timeout).
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
  if (net_namespace_fd_ >= 0) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, socket_in_namespace);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &net_namespace_fd_);
  }
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  // The last argument turns exceptions off: text that does not parse gives a discarded value
  // instead.
  Json json = Json::parse(answer, nullptr, false);
  if (json.is_discarded()) return std::unexpected("not JSON: " + answer);
  // WebDriver reports a failed command as an object with "error" and "message" inside "value". The
  // HTTP status is not looked at, so this test is what tells failure from success.
  if (json.contains("value") && json["value"].is_object() && json["value"].contains("error")) {
    return std::unexpected(json["value"].value("error", "") + ": " +
                           json["value"].value("message", ""));
  }
  return json.value("value", Json());
}

std::expected<void, std::string> WebDriver::new_session(const std::string& binary,
                                                        const std::vector<std::string>& args) {
  return new_session(binary, args, Json::object());
}

std::expected<void, std::string> WebDriver::new_session(const std::string& binary,
                                                        const std::vector<std::string>& args,
                                                        const Json& browser_options) {
  // Starts from the caller's options and then sets binary and args, so these two win over entries
  // of the same name.
  Json options = browser_options;
  options["binary"] = binary;
  options["args"] = args;
  const Json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         // A page script may take minutes on a busy two-core machine.
         {{"webkitgtk:browserOptions", options}, {"timeouts", {{"script", 120'000}}}}}}}};
  auto answer = request("POST", "/session", capabilities);
  if (!answer) return std::unexpected(answer.error());
  // Stays empty when the answer has no id, and the destructor then has no session to delete.
  session_ = answer->value("sessionId", "");
  if (session_.empty()) return std::unexpected("no session id: " + answer->dump());
  return {};
}

std::expected<void, std::string> WebDriver::delete_session() {
  // Cleared before the request, so a delete that fails is not tried a second time by the
  // destructor.
  const std::string session = std::exchange(session_, "");
  auto answer = request("DELETE", "/session/" + session, std::nullopt);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

// The driver passes a callback as the script's last argument, after those in args, and answers
// with what the script hands to it. A script that does not call it runs into the script timeout.
// args has to be a JSON array.
std::expected<Json, std::string> WebDriver::execute_async(const std::string& script,
                                                          const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/async",
                 Json{{"script", script}, {"args", args}});
}

// Answers with the script's return value, so the script needs a return statement to give anything
// but null.
std::expected<Json, std::string> WebDriver::execute(const std::string& script, const Json& args) {
  return request("POST", "/session/" + session_ + "/execute/sync",
                 Json{{"script", script}, {"args", args}});
}

// Returns the driver's id for the first match, which click and send_keys put into their paths. It
// belongs to the current session and goes stale when the page drops the element.
std::expected<std::string, std::string> WebDriver::find(const std::string& css) {
  auto found = request("POST", "/session/" + session_ + "/element",
                       Json{{"using", "css selector"}, {"value", css}});
  if (!found) return std::unexpected(found.error());
  // The W3C name of the element reference's key.
  const std::string key = "element-6066-11e4-a52e-4f735466cecf";
  if (!found->is_object() || !found->contains(key)) {
    return std::unexpected("no element " + css + ": " + found->dump());
  }
  return (*found)[key].get<std::string>();
}

std::expected<std::string, std::string> WebDriver::screenshot() {
  auto shot = request("GET", "/session/" + session_ + "/screenshot", std::nullopt);
  if (!shot) return std::unexpected(shot.error());
  if (!shot->is_string()) return std::unexpected("no screenshot: " + shot->dump());
  const std::string& text = shot->get_ref<const std::string&>();
  // Base64 turns 4 characters into at most 3 bytes, so a buffer as long as the text always
  // suffices: 8 characters without padding give 6 bytes. The resize below cuts off the rest.
  std::string png(text.size(), '\0');
  size_t length = 0;
  // As no end pointer is passed, characters left over after the base64 text make the call fail
  // instead of being ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected(std::string("the screenshot is not base64"));
  }
  png.resize(length);
  return png;
}

// Leaves x and y out, which asks for a new size without naming a position.
std::expected<void, std::string> WebDriver::set_window_size(int width, int height) {
  auto done = request("POST", "/session/" + session_ + "/window/rect",
                      Json{{"width", width}, {"height", height}});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> WebDriver::maximize_window() {
  // The protocol wants a JSON object as the body of a POST even when there is nothing to say, so
  // an empty one is sent.
  auto done = request("POST", "/session/" + session_ + "/window/maximize", Json::object());
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> WebDriver::click(const std::string& element) {
  auto done =
      request("POST", "/session/" + session_ + "/element/" + element + "/click", Json::object());
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> WebDriver::send_keys(const std::string& element,
                                                      const std::string& text) {
  auto done = request("POST", "/session/" + session_ + "/element/" + element + "/value",
                      Json{{"text", text}});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Takes the WebDriver list of input sources as it is. Their steps run tick by tick, so a key held
// in one source can span a click in another.
std::expected<void, std::string> WebDriver::perform(const Json& actions) {
  auto done = request("POST", "/session/" + session_ + "/actions", Json{{"actions", actions}});
  if (!done) return std::unexpected(done.error());
  return {};
}

// A display that cannot be opened and a title that is not found both give an untouched
// XWindowState, so a caller cannot tell them apart.
XWindowState window_state(const std::string& title, const std::string& display_name) {
  XWindowState state;
  Display* display = open_display(display_name);
  if (display == nullptr) return state;
  // The handler is global to the process and not tied to this display, so the previous one is put
  // back before returning.
  auto* previous = XSetErrorHandler(ignore_x_errors);
  const Window root = DefaultRootWindow(display);
  const Window window = find_window(display, root, title);
  if (window != 0) {
    state.exists = true;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes)) {
      // Viewable means that the window and its ancestors are all mapped. A client inside an
      // unmapped frame is therefore not viewable, though it may be mapped itself.
      state.viewable = attributes.map_state == IsViewable;
    }
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    // The type of the WM_STATE property is the atom of the same name, which is why the atom is
    // passed as the wanted type.
    state.iconic = long_property(display, window, "WM_STATE", wm_state) == IconicState;
    state.active =
        long_property(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW) == static_cast<long>(window);
    state.fullscreen = atom_listed(display, window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
  }
  // Errors arrive with some delay. Waiting for the server here brings the late ones in while they
  // are still ignored.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return state;
}

// Asks as a window manager does when its close button is pressed, so the program may still refuse
// or ask back. True means only that the window was found and the message sent.
bool request_close(const std::string& title, const std::string& display_name) {
  Display* display = open_display(display_name);
  if (display == nullptr) return false;
  const Window window = find_window(display, DefaultRootWindow(display), title);
  if (window != 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // Closing the connection follows at once, so the server is first made to take in the message.
    XSync(display, False);
  }
  XCloseDisplay(display);
  return window != 0;
}

// Plays the source side of an XDND drop: it enters the target, points at its centre, waits to be
// accepted, drops, and hands over the list when asked. Success means that the target sent
// XdndFinished, or else the call gives up after ten seconds.
std::expected<void, std::string> drop_uris(const std::string& title,
                                           const std::vector<std::string>& uris,
                                           const std::string& display_name) {
  Display* display = open_display(display_name);
  if (display == nullptr) return std::unexpected("cannot open the display");
  const Window root = DefaultRootWindow(display);
  const Window target = find_window(display, root, title);
  if (target == 0) {
    XCloseDisplay(display);
    return std::unexpected("no window " + title);
  }
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  const Atom uri_list = atom("text/uri-list");
  // Never mapped. It exists to own the selection and to be the address to which the target sends
  // its answers.
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);

  XWindowAttributes attributes{};
  XGetWindowAttributes(display, target, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  // XDND positions are in root coordinates, so the centre of the target is translated. A window of
  // 800 by 600 at 100,50 gives 500,350.
  XTranslateCoordinates(display, target, root, attributes.width / 2, attributes.height / 2, &x, &y,
                        &child);
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  };
  // The top byte carries the protocol version, here 5, and the lowest bit stays clear because the
  // types fit in the message. The first of its three type slots holds the URI list.
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
  // The position is packed with x in the upper 16 bits: 500,350 becomes 500 * 65536 + 350 =
  // 32768350.
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime,
       static_cast<long>(atom("XdndActionCopy")));

  std::string list;
  // The text/uri-list format ends its lines with CR LF, the last one included.
  for (const std::string& uri : uris) list += uri + "\r\n";
  const auto end = std::chrono::steady_clock::now() + 10s;
  bool dropped = false, finished = false;
  std::string failure = "the target did not finish the drop";
  while (!finished && std::chrono::steady_clock::now() < end) {
    // XNextEvent would block without limit on an empty queue, and the deadline would not be seen.
    // XPending also flushes what was sent.
    if (XPending(display) == 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    XEvent event{};
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
      // The lowest bit says whether the target would take a drop at this place.
      if ((event.xclient.data.l[1] & 1) == 0) {
        failure = "the target refused the drop";
        break;
      }
      // A target may send its status more than once; the drop must go out for the first acceptance
      // only.
      if (!dropped) {
        dropped = true;
        send("XdndDrop", 0, CurrentTime, 0, 0);
      }
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      finished = true;
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      // None tells the requestor that the conversion was refused. It stays so for targets other
      // than the URI list, since a request without any answer would leave the target waiting.
      reply.xselection.property = None;
      if (request.target == uri_list) {
        // The data has to be in the property before the notification goes out, because the target
        // reads it on receiving that.
        XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        reply.xselection.property = request.property;
      }
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    }
  }
  XDestroyWindow(display, source);
  XCloseDisplay(display);
  if (!finished) return std::unexpected(failure);
  return {};
}

namespace {

// Gives back one reference when the scope ends. The connection is shared across the process, so it
// is released and not closed. A copy would release the same reference twice.
struct Bus {
  GDBusConnection* connection = nullptr;
  ~Bus() {
    if (connection != nullptr) g_object_unref(connection);
  }
};

// Calls a method and waits up to five seconds. A floating args is consumed by the call, while the
// returned variant belongs to the caller, who has to unref it. args is null for methods without
// parameters.
std::expected<GVariant*, std::string> call(GDBusConnection* bus, const std::string& name,
                                           const char* path, const char* interface,
                                           const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* result =
      g_dbus_connection_call_sync(bus, name.c_str(), path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (result == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return result;
}

// The unique bus names of process `pid`: one per connection it opened (GTK's,
// and those of libraries that keep a private one, such as GVfs's).
std::expected<std::vector<std::string>, std::string> bus_names_of(GDBusConnection* bus, pid_t pid) {
  auto names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ListNames", nullptr);
  if (!names) return std::unexpected(names.error());
  GVariantIter* iter = nullptr;
  g_variant_get(*names, "(as)", &iter);
  const gchar* name = nullptr;
  std::vector<std::string> found;
  while (g_variant_iter_next(iter, "&s", &name)) {
    // Unique names start with a colon, as in ":1.42". Well-known names are second names for these
    // connections and would list the same process twice.
    if (name[0] != ':') continue;
    auto owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", name));
    // A connection can close between the listing and this question, so a failed answer skips the
    // name and does not fail the search.
    if (!owner) continue;
    guint32 owner_pid = 0;
    g_variant_get(*owner, "(u)", &owner_pid);
    g_variant_unref(*owner);
    if (static_cast<pid_t>(owner_pid) == pid) found.emplace_back(name);
  }
  g_variant_iter_free(iter);
  g_variant_unref(*names);
  if (found.empty())
    return std::unexpected("process " + std::to_string(pid) + " is not on the bus");
  return found;
}

// Finds the object that implements the menu interface below `path`.
std::optional<std::string> find_menu(GDBusConnection* bus, const std::string& name,
                                     const std::string& path) {
  auto xml =
      call(bus, name, path.c_str(), "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  if (!xml) return std::nullopt;
  const gchar* text = nullptr;
  // text points into xml, so it has to be parsed before xml is released.
  g_variant_get(*xml, "(&s)", &text);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(text, nullptr);
  g_variant_unref(*xml);
  if (node == nullptr) return std::nullopt;
  std::optional<std::string> found;
  if (g_dbus_node_info_lookup_interface(node, "com.canonical.dbusmenu") != nullptr) found = path;
  // Goes down depth-first and stops at the first match. The root is special-cased so that "/" and
  // "org" join to "/org" and not "//org", while "/org" and "menu" give "/org/menu".
  for (GDBusNodeInfo** child = node->nodes; !found && child && *child; ++child) {
    found = find_menu(bus, name, (path == "/" ? "" : path) + "/" + (*child)->path);
  }
  g_dbus_node_info_unref(node);
  return found;
}

// The two parts needed to address an object on the bus: the connection's name and the path on it.
struct MenuAt {
  std::string name;
  std::string path;
};

// A process can hold several connections and only one may carry the menu, so they are tried in
// turn. The names without a menu go into the error text.
std::expected<MenuAt, std::string> menu_of(GDBusConnection* bus, pid_t pid) {
  auto names = bus_names_of(bus, pid);
  if (!names) return std::unexpected(names.error());
  std::string tried;
  for (const std::string& name : *names) {
    if (auto path = find_menu(bus, name, "/")) return MenuAt{name, *path};
    tried += (tried.empty() ? "" : ", ") + name;
  }
  return std::unexpected("no menu object on " + tried);
}

// Returns a new reference to the connection that GLib shares within the process. Callers wrap it
// in Bus to give it back.
std::expected<GDBusConnection*, std::string> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return bus;
}

}  // namespace

std::expected<std::vector<TrayItem>, std::string> tray_menu(pid_t pid) {
  auto connection = session_bus();
  if (!connection) return std::unexpected(connection.error());
  Bus bus{*connection};
  auto menu = menu_of(bus.connection, pid);
  if (!menu) return std::unexpected(menu.error());
  const gchar* no_properties[] = {nullptr};
  // Asks for the layout from the root, id 0, with no limit on depth (-1). The empty list of names
  // requests all properties.
  auto layout = call(bus.connection, menu->name, menu->path.c_str(), "com.canonical.dbusmenu",
                     "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties));
  if (!layout) return std::unexpected(layout.error());
  std::vector<TrayItem> items;
  guint32 revision = 0;
  GVariant* root = nullptr;
  // The @ in the format leaves the node as a variant with a reference of its own, which is
  // released below.
  g_variant_get(*layout, "(u@(ia{sv}av))", &revision, &root);
  // A node is the triple of id, properties and children, so index 2 holds the children.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // The children are typed "av", so each node sits inside a variant and has to be unboxed before
    // its triple can be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    const gchar* label = nullptr;
    // Entries without a label, such as separators, are left out. The position in the result can
    // therefore differ from the position in the menu, and clicks go by id. Entries of submenus are
    // not visited.
    if (g_variant_lookup(properties, "label", "&s", &label)) {
      items.push_back(TrayItem{id, label});
    }
    g_variant_unref(properties);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*layout);
  return items;
}

// Takes an id from tray_menu and looks the menu up again, so no connection is held between the
// calls. The ids are the program's own and may change when it rebuilds its menu.
std::expected<void, std::string> click_tray_item(pid_t pid, int id) {
  auto connection = session_bus();
  if (!connection) return std::unexpected(connection.error());
  Bus bus{*connection};
  auto menu = menu_of(bus.connection, pid);
  if (!menu) return std::unexpected(menu.error());
  auto done = call(bus.connection, menu->name, menu->path.c_str(), "com.canonical.dbusmenu",
                   "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (!done) return std::unexpected(done.error());
  g_variant_unref(*done);
  return {};
}

namespace {

// GDBus checks incoming calls against this description before the handlers run, which lets them
// unpack their arguments without testing the types. serve_object registers the first interface of
// a node, so this one must stay first.
constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

}  // namespace

// The thread fills in the pointers while starting. The owner waits for that start to be reported
// and touches them again only to stop the loop and, after the join, to release them.
struct SessionBusObject::State {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::thread thread;
};

namespace {

// Connects, registers and claims the name on the calling thread: "" or what failed.
std::string serve_object(SessionBusObject::Spec spec, GDBusConnection*& bus, GDBusNodeInfo*& node) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address != nullptr) {
    // Opens a private connection in place of the shared one, so closing it at the end does not cut
    // off session_bus() users in the same process.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  // Covers both steps above: without an address no connection is tried, and error comes from
  // whichever step failed.
  if (bus == nullptr) {
    std::string failure = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return failure;
  }
  node = g_dbus_node_info_new_for_xml(spec.xml, nullptr);
  // Handlers run in the context that is the thread's default at this moment, so the caller has to
  // push its own first. Registration comes before the name is claimed, so whoever sees the name
  // appear finds the object there.
  g_dbus_connection_register_object(bus, spec.path, node->interfaces[0], spec.vtable, spec.data,
                                    nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", spec.bus_name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  if (owned == nullptr) {
    std::string failure = error->message;
    g_error_free(error);
    return failure;
  }
  g_variant_unref(owned);
  return "";
}

}  // namespace

// Returns only when the object is reachable or has failed to become so. The spec is copied into
// the thread, but what its pointers refer to must outlive this object.
std::expected<std::unique_ptr<SessionBusObject>, std::string> SessionBusObject::start(
    const Spec& spec) {
  std::unique_ptr<SessionBusObject> object(new SessionBusObject());
  object->state_ = std::make_unique<State>();
  State* state = object->state_.get();
  std::promise<std::string> started;
  auto failure = started.get_future();
  state->thread = std::thread([state, spec, &started] {
    state->context = g_main_context_new();
    // Has to come before serve_object, or the calls would be dispatched in the main context, which
    // nobody here runs.
    g_main_context_push_thread_default(state->context);
    state->loop = g_main_loop_new(state->context, FALSE);
    const std::string failed = serve_object(spec, state->bus, state->node);
    started.set_value(failed);
    if (failed.empty()) g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  // Blocks until the thread reports. On failure the object is destroyed on return, and its
  // destructor joins the thread and frees what was made.
  if (const std::string failed = failure.get(); !failed.empty()) return std::unexpected(failed);
  return object;
}

SessionBusObject::~SessionBusObject() {
  if (!state_) return;
  if (state_->loop != nullptr) {
    g_main_context_invoke(
        state_->context,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        state_->loop);
  }
  // Handlers may be running until the thread has ended, so the connection, node and loop are
  // released only after the join.
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->bus != nullptr) {
    g_dbus_connection_close_sync(state_->bus, nullptr, nullptr);
    g_object_unref(state_->bus);
  }
  if (state_->node != nullptr) g_dbus_node_info_unref(state_->node);
  if (state_->loop != nullptr) g_main_loop_unref(state_->loop);
  if (state_->context != nullptr) g_main_context_unref(state_->context);
}

// The mutex guards items, which the watcher's thread extends while the test's thread copies them.
struct TrayHost::State {
  mutable std::mutex mutex;
  std::vector<Item> items;
  // Last, so it ends first: its thread reads the items.
  std::unique_ptr<SessionBusObject> watcher;
};

std::expected<std::unique_ptr<TrayHost>, std::string> TrayHost::start() {
  std::unique_ptr<TrayHost> host(new TrayHost());
  host->state_ = std::make_unique<State>();
  // Static, so the pointer handed to the watcher's thread stays valid. In both handlers data is
  // the State passed to SessionBusObject::start below.
  static const GDBusInterfaceVTable vtable = {
      // method call
      +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          std::lock_guard lock(state->mutex);
          // Keeps the sender's unique name, since the service text may be only an object path,
          // which is no use without the connection it lives on.
          state->items.push_back(Item{sender, service});
        }
        // Answers both methods with an empty reply, so registering a host succeeds without being
        // recorded. A caller that got no reply would wait for its timeout.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      // property read
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
          GError**, gpointer data) -> GVariant* {
        auto* state = static_cast<State*>(data);
        const std::string_view name = property;
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        // With the two other readable properties handled above, what remains is the list of
        // registered items.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        std::lock_guard lock(state->mutex);
        for (const Item& item : state->items) {
          // Joins name and path into one string, so ":1.42" and "/org/item" are listed as
          // ":1.42/org/item".
          g_variant_builder_add(&builder, "s", (item.sender + item.service).c_str());
        }
        return g_variant_builder_end(&builder);
      },
      nullptr,
      {}};
  // The state lives on the heap, so its address holds even though host is moved to the caller
  // while the thread already serves requests.
  auto watcher = SessionBusObject::start({kWatcherXml, "org.kde.StatusNotifierWatcher",
                                          "/StatusNotifierWatcher", &vtable, host->state_.get()});
  if (!watcher) return std::unexpected(watcher.error());
  host->state_->watcher = std::move(*watcher);
  return host;
}

// Defined here because destroying the state needs its full type.
TrayHost::~TrayHost() = default;

// Returns a copy made under the lock, so the caller can go through it while further items
// register.
std::vector<TrayHost::Item> TrayHost::items() const {
  std::lock_guard lock(state_->mutex);
  return state_->items;
}

namespace {

// Programs register either with an object path or with a bus name. The path is used as given; a
// name means the standard path. Calls go to the sender in both cases.
std::string item_path(const TrayHost::Item& item) {
  return item.service.starts_with("/") ? item.service : "/StatusNotifierItem";
}

}  // namespace

// Fits the item methods that take a screen position as two integers, such as Activate; the
// position sent is 0,0.
std::expected<void, std::string> activate_tray_item(const TrayHost::Item& item,
                                                    const std::string& method) {
  auto connection = session_bus();
  if (!connection) return std::unexpected(connection.error());
  Bus bus{*connection};
  auto done = call(bus.connection, item.sender, item_path(item).c_str(),
                   "org.kde.StatusNotifierItem", method.c_str(), g_variant_new("(ii)", 0, 0));
  if (!done) return std::unexpected(done.error());
  g_variant_unref(*done);
  return {};
}

std::expected<std::string, std::string> tray_item_text(const TrayHost::Item& item,
                                                       const std::string& property) {
  auto connection = session_bus();
  if (!connection) return std::unexpected(connection.error());
  Bus bus{*connection};
  auto value =
      call(bus.connection, item.sender, item_path(item).c_str(), "org.freedesktop.DBus.Properties",
           "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()));
  if (!value) return std::unexpected(value.error());
  // Get wraps its result in a variant, which has to be opened before the property's own type can
  // be seen.
  GVariant* boxed = nullptr;
  g_variant_get(*value, "(v)", &boxed);
  std::string text = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(boxed, nullptr)
                         : g_variant_print(boxed, FALSE);
  g_variant_unref(boxed);
  g_variant_unref(*value);
  return text;
}

// Binds to port 0 on the loopback address, which makes the kernel pick an unused port, and reads
// the choice back. The port is free again on return and not reserved, so use it soon. The answer
// holds for the network namespace of the calling thread.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace pellox::test
