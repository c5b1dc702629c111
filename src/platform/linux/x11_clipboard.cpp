/*
 * Implements the clipboard on X11 with one service thread. Callers queue a request with a promise,
 * wake the thread through an eventfd and block on the future. The thread turns reads into
 * selection conversions, one at a time, asking for the owner's target list and then for the data,
 * and it serves other clients from the bytes last written here. Large contents travel in INCR
 * pieces both ways, with deadlines for transfers that stall. open() must succeed before any
 * request; from then on the X and transfer state belongs to the thread and needs no lock.
 */
#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "platform/linux/x11_clipboard_text.h"
#include "platform/linux/x11_display.h"
#include "platform/utf8_text.h"

namespace pellox {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using ReadResult = std::expected<Bytes, std::string>;
using WriteResult = std::expected<void, std::string>;

enum class Kind { Text, Png };

// Conversions rotate through a few properties of our window, so that a piece of an abandoned
// INCR transfer landing late is never taken for part of the next answer.
constexpr std::size_t kReadPropertyCount = 4;

constexpr const char* kStoppedError = "the clipboard service stopped";
constexpr const char* kLostError = "the connection to the X server was lost";

const char* missing_error(Kind kind) {
  return kind == Kind::Text ? "the clipboard holds no text" : "the clipboard holds no image";
}

// Whoever takes a request off a queue must set done exactly once: the caller is blocked on its
// future, and a second set_value would throw.
struct ReadRequest {
  Kind kind;
  std::promise<ReadResult> done;
};

struct WriteRequest {
  Kind kind;
  Bytes data;
  std::promise<WriteResult> done;
};

using Request = std::variant<ReadRequest, WriteRequest>;

// What we put on the clipboard, kept to answer other clients and our own reads.
struct Owned {
  Kind kind;
  // Shared, so that an INCR transfer in progress keeps its bytes when a later write replaces them
  // here.
  std::shared_ptr<const Bytes> data;
};

// What was read from the current selection owner, so that several watchers polling the same
// clipboard cost one conversion per owner.
struct OwnerCache {
  // An empty member means not asked yet. The text and png results may hold an error, so a refusal
  // is remembered as well.
  std::optional<std::vector<Atom>> targets;
  std::optional<ReadResult> text;
  std::optional<ReadResult> png;
};

// One conversion of CLIPBOARD into a property of our window.
struct Conversion {
  // Targets waits for the owner's list, Data for the answer to one candidate, and Incr for the
  // pieces of a long answer.
  enum class Stage { Targets, Data, Incr };
  Kind kind;
  Stage stage = Stage::Targets;
  // The value of generation_ when the read began; if it has moved on by the end, the result is not
  // cached.
  std::uint64_t generation = 0;
  Atom property = None;
  Atom target = None;
  std::vector<Atom> candidates;
  std::size_t next_candidate = 0;
  Bytes data;
  Clock::time_point deadline;
};

// An INCR transfer to another client: one piece each time it deletes the property.
struct Outgoing {
  Window requestor = None;
  Atom property = None;
  Atom type = None;
  std::shared_ptr<const Bytes> data;
  // Bytes already handed over. When it reaches the size, an empty piece is still owed.
  std::size_t offset = 0;
  Clock::time_point deadline;
};

// type None means the property did not exist. Otherwise format decides whether bytes or items is
// filled.
struct Property {
  Atom type = None;
  int format = 0;
  Bytes bytes;                       // format 8 (and 16, as read)
  // Xlib delivers 32-bit items as longs, which take 8 bytes each on 64-bit Linux, so they cannot
  // be handled as packed 4-byte values.
  std::vector<unsigned long> items;  // format 32
  bool too_large = false;
};

class X11ClipboardService final : public Clipboard {
 public:
  explicit X11ClipboardService(const X11ClipboardOptions& options) : options_(options) {}

  // The order matters: the flag makes submit() refuse new requests, the wake-up ends the poll, and
  // only after the join may this thread touch the eventfd and the display. x11_ can be null by
  // then, because run() resets it itself after a lost connection.
  ~X11ClipboardService() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (x11_ && x11_->alive()) XDestroyWindow(display_, window_);
    x11_.reset();
  }

  // Runs on the caller's thread and starts the service thread last, so all that run() uses is set
  // before it begins.
  std::expected<void, std::string> open() {
    auto opened = X11Display::open();
    if (!opened) return std::unexpected(opened.error());
    x11_ = std::move(*opened);
    display_ = x11_->get();
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));

    XSetWindowAttributes attributes{};
    // The window is never mapped; it exists to own the selection and to receive properties.
    // PropertyChangeMask brings the PropertyNotify events that announce INCR pieces.
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    incr_ = atom("INCR");
    utf8_string_ = atom("UTF8_STRING");
    text_ = atom("TEXT");
    text_plain_utf8_ = atom("text/plain;charset=utf-8");
    image_png_ = atom("image/png");
    for (std::size_t i = 0; i < kReadPropertyCount; ++i)
      read_properties_[i] = atom(("PELLOX_CLIPBOARD_" + std::to_string(i)).c_str());

    int error_base = 0;
    if (XFixesQueryExtension(display_, &xfixes_event_base_, &error_base)) {
      xfixes_ = true;
      XFixesSelectSelectionInput(display_, window_, clipboard_,
                                 XFixesSetSelectionOwnerNotifyMask |
                                     XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
    // Requests bigger than the core limit go out in INCR pieces; a little is left for the
    // request's own header.
    max_piece_ = static_cast<std::size_t>(XMaxRequestSize(display_)) * 4 - 100;
    // A setup error is returned here, while there is still a caller to tell and no thread has
    // started.
    if (auto synced = x11_->sync("setting up the clipboard window"); !synced)
      return std::unexpected(synced.error());
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& error) {
      return std::unexpected(std::string("cannot start the clipboard thread: ") + error.what());
    }
    return {};
  }

  std::expected<std::string, std::string> read_text() override {
    auto bytes = submit_read(Kind::Text);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }

  std::expected<std::vector<std::uint8_t>, std::string> read_png() override {
    return submit_read(Kind::Png);
  }

  std::expected<void, std::string> write_text(std::string text) override {
    // Checked on the way in, since offer() later hands these bytes to other clients as UTF-8
    // unchanged.
    if (!is_valid_utf8(text)) return std::unexpected("the text is not valid UTF-8");
    return submit_write(Kind::Text, Bytes(text.begin(), text.end()));
  }

  std::expected<void, std::string> write_png(std::vector<std::uint8_t> png) override {
    return submit_write(Kind::Png, std::move(png));
  }

 private:
  bool dead() const { return !x11_->alive(); }

  // With False the server creates a name it does not know yet, so the atom can be used even if no
  // other client has named it.
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // --- Callers' side -----------------------------------------------------------------------

  ReadResult submit_read(Kind kind) {
    ReadRequest request{kind, {}};
    // Must be taken before the request, and the promise in it, is moved into the queue.
    auto done = request.done.get_future();
    if (!submit(std::move(request))) return std::unexpected(kStoppedError);
    // Blocks until the service thread answers, so it must not be called on that thread. run() also
    // answers whatever is still queued when it stops.
    return done.get();
  }

  WriteResult submit_write(Kind kind, Bytes data) {
    WriteRequest request{kind, std::move(data), {}};
    auto done = request.done.get_future();
    if (!submit(std::move(request))) return std::unexpected(kStoppedError);
    return done.get();
  }

  bool submit(Request request) {
    {
      std::lock_guard lock(mutex_);
      // Tested under the same lock as the push, so a request that gets in is picked up either by
      // the loop in run() or by its final sweep.
      if (stopping_) return false;
      requests_.push_back(std::move(request));
    }
    wake();
    return true;
  }

  void wake() {
    // An eventfd adds up what is written, so several wake-ups before the next poll merge into one.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  }

  // --- Service thread ----------------------------------------------------------------------

  void run() {
    for (;;) {
      std::deque<Request> incoming;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        // Swapped out so that the requests are handled without the lock, and callers can go on
        // submitting meanwhile.
        incoming.swap(requests_);
      }
      for (auto& request : incoming) accept(request);
      start_next_read();
      while (!dead() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
      }
      expire(Clock::now());
      // A second time, because an event or a time-out above may have ended the conversion that
      // held back the next read.
      start_next_read();
      if (dead()) fail_everything(kLostError);
      if (!dead()) {
        XFlush(display_);
        // Round trips can leave events in Xlib's own queue, with nothing left to read on the
        // socket. poll would not report those, so the loop goes round again instead of sleeping.
        if (XEventsQueued(display_, QueuedAlready) > 0) continue;
      }
      wait_for_work();
    }
    std::deque<Request> left;
    {
      std::lock_guard lock(mutex_);
      left.swap(requests_);
    }
    for (auto& request : left) answer(request, kStoppedError);
    fail_everything(kStoppedError);
    // A connection that went through Xlib's IO-error path is closed on the thread that saw the
    // error: closed from another thread, XCloseDisplay can wait forever on Xlib's locks.
    if (dead()) x11_.reset();
  }

  void wait_for_work() {
    std::array<pollfd, 2> fds{};
    fds[0] = {.fd = wake_fd_, .events = POLLIN, .revents = 0};
    // poll skips a negative descriptor, so after a lost connection only the eventfd can wake the
    // thread.
    fds[1] = {.fd = dead() ? -1 : ConnectionNumber(display_), .events = POLLIN, .revents = 0};
    int timeout_ms = -1;
    if (auto deadline = next_deadline()) {
      // Rounded up so that poll does not wake just short of the deadline and spin: 0.4 ms left
      // becomes 1 ms. The clamp turns a passed deadline into 0 and limits one sleep to a minute,
      // after which the loop works it out anew.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeout_ms) > 0 && (fds[0].revents & POLLIN) != 0) {
      // Reading sets the counter back to zero; otherwise every later poll would return at once.
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake_fd_, &count, sizeof count);
    }
  }

  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> next;
    if (conversion_) next = conversion_->deadline;
    for (const auto& outgoing : outgoing_)
      if (!next || outgoing.deadline < *next) next = outgoing.deadline;
    return next;
  }

  static void answer(Request& request, const std::string& error) {
    if (auto* read = std::get_if<ReadRequest>(&request))
      read->done.set_value(std::unexpected(error));
    else
      std::get<WriteRequest>(request).done.set_value(std::unexpected(error));
  }

  void fail_everything(const std::string& error) {
    // The readers behind the conversion still sit in pending_reads_, so they get their answer from
    // the loop below.
    conversion_.reset();
    for (auto& read : pending_reads_) read.done.set_value(std::unexpected(error));
    pending_reads_.clear();
    outgoing_.clear();
  }

  void accept(Request& request) {
    if (dead()) return answer(request, kLostError);
    if (auto* read = std::get_if<ReadRequest>(&request)) {
      pending_reads_.push_back(std::move(*read));
      return;
    }
    auto& write = std::get<WriteRequest>(request);
    owned_ = Owned{write.kind, std::make_shared<const Bytes>(std::move(write.data))};
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    // XSetSelectionOwner does not report a refusal. Asking back shows whether our window became
    // the owner; if not, the stored data is dropped so that reads go to the real owner.
    if (XGetSelectionOwner(display_, clipboard_) != window_) {
      owned_.reset();
      write.done.set_value(std::unexpected("could not take over the clipboard"));
      return;
    }
    write.done.set_value({});
  }

  // Answers every waiting read of `kind` with one result.
  void finish_reads(Kind kind, const ReadResult& result) {
    // All waiting reads of one kind share the result, so ten callers cost one conversion.
    std::erase_if(pending_reads_, [&](ReadRequest& read) {
      if (read.kind != kind) return false;
      read.done.set_value(result);
      return true;
    });
  }

  std::optional<ReadResult>& cached(Kind kind) {
    return kind == Kind::Text ? cache_.text : cache_.png;
  }

  // Goes on as long as reads can be answered at once, from owned_, the cache or an empty
  // clipboard, and stops when a conversion is under way. choose_candidates may end the conversion
  // itself when nothing suitable is offered, and the loop then continues.
  void start_next_read() {
    while (!dead() && !conversion_ && !pending_reads_.empty()) {
      const Kind kind = pending_reads_.front().kind;
      // Our own content is answered from memory. If it is of the other kind, the clipboard holds
      // nothing of the kind asked for, because one owner provides all of it.
      if (owned_) {
        finish_reads(kind, owned_->kind == kind ? ReadResult(*owned_->data)
                                                : ReadResult(std::unexpected(missing_error(kind))));
        continue;
      }
      // Without XFixes no owner changes are reported, so nothing kept from an earlier read can be
      // relied on.
      if (!xfixes_) cache_ = {};
      if (const auto& result = cached(kind)) {
        finish_reads(kind, *result);
        continue;
      }
      // The error can be cached like a result: the next owner raises generation_ and clears the
      // cache.
      if (XGetSelectionOwner(display_, clipboard_) == None) {
        finish(kind, generation_, std::unexpected("the clipboard is empty"), true);
        continue;
      }
      conversion_.emplace();
      conversion_->kind = kind;
      conversion_->generation = generation_;
      if (cache_.targets) {
        choose_candidates(*cache_.targets, true);
      } else {
        // A read that needs both the list and the data takes two properties: 0 and 1 for the
        // first, 2 and 3 for the second, then 0 again.
        conversion_->property = read_properties_[next_property_++ % kReadPropertyCount];
        request(targets_);
      }
    }
  }

  void request(Atom target) {
    conversion_->target = target;
    // The limit applies to each request, so a read that tries several targets can take a multiple
    // of read_timeout.
    conversion_->deadline = Clock::now() + options_.read_timeout;
    XConvertSelection(display_, clipboard_, target, conversion_->property, window_, CurrentTime);
  }

  // Picks the targets to ask for, in order of preference, and asks for the first one.
  void choose_candidates(const std::vector<Atom>& offered, bool known) {
    conversion_->stage = Conversion::Stage::Data;
    conversion_->property = read_properties_[next_property_++ % kReadPropertyCount];
    const std::vector<Atom> wanted =
        conversion_->kind == Kind::Text
            ? std::vector<Atom>{utf8_string_, text_plain_utf8_, XA_STRING}
            : std::vector<Atom>{image_png_};
    conversion_->candidates.clear();
    // The order of wanted decides. An owner offering STRING and UTF8_STRING is asked for
    // UTF8_STRING first and for STRING only after a refusal. With known false there is no list to
    // go by, so every wanted target is tried.
    for (const Atom target : wanted) {
      if (!known || std::find(offered.begin(), offered.end(), target) != offered.end())
        conversion_->candidates.push_back(target);
    }
    next_candidate();
  }

  void next_candidate() {
    // Nothing suitable was offered, or each target was refused. That holds until the owner
    // changes, so it may be cached.
    if (conversion_->next_candidate >= conversion_->candidates.size()) {
      finish_conversion(std::unexpected(missing_error(conversion_->kind)), true);
      return;
    }
    request(conversion_->candidates[conversion_->next_candidate++]);
  }

  void finish(Kind kind, std::uint64_t generation, const ReadResult& result, bool cacheable) {
    // If the owner changed during the read, say from generation 7 to 8, the waiting callers still
    // get the result, but the next read asks again.
    if (cacheable && xfixes_ && generation == generation_) cached(kind) = result;
    finish_reads(kind, result);
  }

  void finish_conversion(ReadResult result, bool cacheable) {
    // Clears conversion_ before the readers are answered. result is passed by value because it may
    // have been moved out of conversion_->data, which goes away here.
    const Conversion done = std::move(*conversion_);
    conversion_.reset();
    if (result && done.kind == Kind::Text) {
      // STRING means Latin-1 and is converted. The other text targets promise UTF-8, which is
      // checked here because the owner may not keep to it.
      if (done.target == XA_STRING) {
        const std::string utf8 = latin1_to_utf8(
            std::string_view(reinterpret_cast<const char*>(result->data()), result->size()));
        result = Bytes(utf8.begin(), utf8.end());
      } else if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(result->data()),
                                                 result->size()))) {
        result = std::unexpected("the clipboard text is not valid UTF-8");
      }
    }
    finish(done.kind, done.generation, result, cacheable);
  }

  // Reads a whole property of `window`, deleting it; more than `cap` bytes are not read.
  std::optional<Property> take_property(Window window, Atom name, std::size_t cap) {
    Property property;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Asking for length 0 tells the type and, in after, the full size in bytes, without
    // transferring or deleting anything.
    if (XGetWindowProperty(display_, window, name, 0, 0, False, AnyPropertyType, &property.type,
                           &property.format, &count, &after, &data) != Success)
      return std::nullopt;
    if (data != nullptr) XFree(data);
    if (property.type == None) return property;
    if (after > cap) {
      XDeleteProperty(display_, window, name);
      property.too_large = true;
      return property;
    }
    data = nullptr;
    // The length counts 4-byte units, so it is rounded up: 10 bytes need (10 + 3) / 4 = 3. Delete
    // takes effect when nothing is left unread; in an INCR transfer that deletion asks the owner
    // for the next piece.
    if (XGetWindowProperty(display_, window, name, 0, static_cast<long>((after + 3) / 4), True,
                           AnyPropertyType, &property.type, &property.format, &count, &after,
                           &data) != Success)
      return std::nullopt;
    if (data != nullptr) {
      if (property.format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        property.items.assign(items, items + count);
      } else {
        // count is in items, not bytes: 5 items of format 16 make 10 bytes.
        const std::size_t size = count * static_cast<std::size_t>(property.format / 8);
        property.bytes.assign(data, data + size);
      }
      XFree(data);
    }
    return property;
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionNotify:
        return on_selection_notify(event.xselection);
      case SelectionRequest:
        return serve(event.xselectionrequest);
      case SelectionClear:
        // Another client has taken over, so reads go to that owner again. Transfers in outgoing_
        // hold their own reference to the data and can finish.
        if (event.xselectionclear.selection == clipboard_) owned_.reset();
        return;
      case PropertyNotify:
        return on_property_notify(event.xproperty);
      default:
        // The server assigns extension event numbers at run time, so this one cannot be a case
        // label.
        if (xfixes_ && event.type == xfixes_event_base_ + XFixesSelectionNotify) {
          const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
          if (notify.selection == clipboard_) {
            // Marks a conversion in progress as belonging to the previous owner, so that its
            // result is not cached.
            ++generation_;
            cache_ = {};
          }
        }
        return;
    }
  }

  void on_selection_notify(const XSelectionEvent& event) {
    // Skips answers that do not fit the current request, such as a late one for another target. In
    // the Incr stage the data arrives through PropertyNotify instead.
    if (!conversion_ || event.requestor != window_ || event.selection != clipboard_ ||
        event.target != conversion_->target || conversion_->stage == Conversion::Stage::Incr)
      return;
    const bool targets_stage = conversion_->stage == Conversion::Stage::Targets;
    if (event.property == None) {
      // The owner refused this target: go on without its list, or with the next target.
      if (targets_stage)
        choose_candidates({}, false);
      else
        next_candidate();
      return;
    }
    auto property = take_property(window_, conversion_->property, options_.max_read_bytes);
    if (!property) return finish_conversion(std::unexpected("cannot read the clipboard"), false);
    if (property->too_large)
      return finish_conversion(std::unexpected("the clipboard content is too large"), true);
    // A target list sent in pieces is not followed; the wanted targets are tried without it.
    if (property->type == incr_ && targets_stage) return choose_candidates({}, false);
    if (property->type == incr_) {
      // The announced number is a lower bound on the size, so a transfer that is bound to be too
      // large ends here. The real sum is checked piece by piece.
      if (!property->items.empty() && property->items[0] > options_.max_read_bytes)
        return finish_conversion(std::unexpected("the clipboard content is too large"), true);
      // take_property has already deleted the INCR property, which is the owner's signal to send
      // the first piece.
      conversion_->stage = Conversion::Stage::Incr;
      conversion_->data.clear();
      conversion_->deadline = Clock::now() + options_.read_timeout;
      return;
    }
    if (targets_stage) {
      std::vector<Atom> offered(property->items.begin(), property->items.end());
      // Kept separately from the data, so a later read of the other kind can skip the Targets
      // stage.
      if (xfixes_ && conversion_->generation == generation_) cache_.targets = offered;
      choose_candidates(offered, true);
      return;
    }
    finish_conversion(std::move(property->bytes), true);
  }

  void on_property_notify(const XPropertyEvent& event) {
    if (event.window == window_) {
      if (!conversion_ || conversion_->stage != Conversion::Stage::Incr ||
          event.atom != conversion_->property || event.state != PropertyNewValue)
        return;
      // The limit applies to the sum: with 100 allowed and 60 held, a piece of 41 is too large.
      // data never grows past the limit, so the subtraction cannot wrap.
      const std::size_t room = options_.max_read_bytes - conversion_->data.size();
      auto piece = take_property(window_, conversion_->property, room);
      if (!piece) return finish_conversion(std::unexpected("cannot read the clipboard"), false);
      if (piece->too_large)
        return finish_conversion(std::unexpected("the clipboard content is too large"), true);
      // An empty piece is the owner's sign that the transfer is complete.
      if (piece->bytes.empty()) return finish_conversion(std::move(conversion_->data), true);
      conversion_->data.insert(conversion_->data.end(), piece->bytes.begin(), piece->bytes.end());
      // Each piece renews the deadline, so a long transfer may go on while a stalled one ends.
      conversion_->deadline = Clock::now() + options_.read_timeout;
      return;
    }
    // In another client's window a deletion means that it has taken the last piece and wants the
    // next.
    if (event.state != PropertyDelete) return;
    const auto it = std::find_if(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
      return o.requestor == event.window && o.property == event.atom;
    });
    if (it == outgoing_.end()) return;
    // Becomes 0 once everything is sent. With pieces of 262,040, a content of 600,000 bytes goes
    // out as 262,040, 262,040, 75,920 and 0.
    const std::size_t piece = std::min(max_piece_, it->data->size() - it->offset);
    XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace,
                    it->data->data() + it->offset, static_cast<int>(piece));
    it->offset += piece;
    it->deadline = Clock::now() + options_.serve_timeout;
    // The empty piece ends the transfer.
    if (piece == 0) drop_outgoing(it);
  }

  void drop_outgoing(std::vector<Outgoing>::iterator it) {
    const Window requestor = it->requestor;
    outgoing_.erase(it);
    // One window may have several transfers through different properties, so we stop listening to
    // it only after its last one.
    const bool still_used = std::any_of(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) {
      return o.requestor == requestor;
    });
    if (!still_used) XSelectInput(display_, requestor, NoEventMask);
  }

  void expire(Clock::time_point now) {
    if (conversion_ && now >= conversion_->deadline)
      finish_conversion(std::unexpected("the clipboard owner did not answer in time"), false);
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
      if (now >= it->deadline) {
        drop_outgoing(it);
        // The erase invalidates the iterator, so the scan starts over. Each restart has one
        // transfer fewer, so it ends.
        it = outgoing_.begin();
      } else {
        ++it;
      }
    }
  }

  // What we offer for `target`: the property type and the bytes.
  std::optional<std::pair<Atom, std::shared_ptr<const Bytes>>> offer(Atom target) const {
    // Requires owned_ to be set; serve() tests that first.
    if (owned_->kind == Kind::Png) {
      if (target == image_png_) return std::pair{image_png_, owned_->data};
      return std::nullopt;
    }
    // TEXT leaves the choice of encoding to the owner, so the reply names the real type,
    // UTF8_STRING.
    if (target == utf8_string_ || target == text_) return std::pair{utf8_string_, owned_->data};
    if (target == text_plain_utf8_) return std::pair{text_plain_utf8_, owned_->data};
    if (target == XA_STRING) {
      const std::string latin1 = utf8_to_latin1(std::string_view(
          reinterpret_cast<const char*>(owned_->data->data()), owned_->data->size()));
      return std::pair{XA_STRING, std::make_shared<const Bytes>(latin1.begin(), latin1.end())};
    }
    return std::nullopt;
  }

  void serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display_;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Stays None for whatever is refused. The reply is sent in either case, because the requestor
    // is waiting for it.
    reply.property = None;
    // Clients from before ICCCM 2 name no property: the target's name serves as one.
    const Atom property = request.property != None ? request.property : request.target;
    if (owned_ && request.selection == clipboard_) {
      if (request.target == targets_) {
        // Atom is an unsigned long, the form Xlib expects for format 32 data, and the length below
        // counts items rather than bytes.
        std::vector<Atom> offered{targets_};
        if (owned_->kind == Kind::Png)
          offered.push_back(image_png_);
        else
          offered.insert(offered.end(), {utf8_string_, XA_STRING, text_, text_plain_utf8_});
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered.data()),
                        static_cast<int>(offered.size()));
        reply.property = property;
      } else if (auto offered = offer(request.target)) {
        send(request.requestor, property, offered->first, std::move(offered->second));
        reply.property = property;
      }
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void send(Window requestor, Atom property, Atom type, std::shared_ptr<const Bytes> data) {
    if (data->size() <= max_piece_) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace, data->data(),
                      static_cast<int>(data->size()));
      return;
    }
    // Too big for one request: announce INCR and send a piece each time the requestor deletes
    // the property. Its deletions are only seen once we listen to its window.
    std::erase_if(outgoing_, [&](const Outgoing& o) {
      return o.requestor == requestor && o.property == property;
    });
    // Selected before the property is written, so that the requestor's first deletion cannot be
    // missed.
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    outgoing_.push_back(Outgoing{.requestor = requestor,
                                 .property = property,
                                 .type = type,
                                 .data = std::move(data),
                                 .offset = 0,
                                 .deadline = Clock::now() + options_.serve_timeout});
  }

  const X11ClipboardOptions options_;

  // Guards requests_ and stopping_, the state that callers share with the service thread.
  std::mutex mutex_;
  std::deque<Request> requests_;
  bool stopping_ = false;
  int wake_fd_ = -1;
  std::thread thread_;

  // Touched by the service thread only, once it runs.
  std::unique_ptr<X11Display> x11_;
  Display* display_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None, targets_ = None, incr_ = None, utf8_string_ = None, text_ = None,
       text_plain_utf8_ = None, image_png_ = None;
  std::array<Atom, kReadPropertyCount> read_properties_{};
  std::size_t next_property_ = 0;
  bool xfixes_ = false;
  int xfixes_event_base_ = 0;
  // XMaxRequestSize counts units of four bytes: a limit of 65,535 makes 262,140, less 100 gives
  // 262,040 bytes per piece.
  std::size_t max_piece_ = 0;
  std::optional<Owned> owned_;
  // Counts the owner changes reported by XFixes, and stays 0 without that extension.
  std::uint64_t generation_ = 0;
  OwnerCache cache_;
  // Reads stay here while a conversion runs on their behalf; finish_reads takes them out by kind.
  std::deque<ReadRequest> pending_reads_;
  // One at a time. A read of the same kind that arrives meanwhile shares its result, and one of
  // the other kind waits.
  std::optional<Conversion> conversion_;
  std::vector<Outgoing> outgoing_;
};

}  // namespace

std::expected<std::shared_ptr<Clipboard>, std::string> start_x11_clipboard(
    const X11ClipboardOptions& options) {
  auto service = std::make_shared<X11ClipboardService>(options);
  if (auto opened = service->open(); !opened) return std::unexpected(opened.error());
  return service;
}

std::expected<std::shared_ptr<Clipboard>, std::string> system_clipboard() {
  // Kept for the life of the process: what we put on the clipboard stays pasteable after the
  // connection that brought it has ended.
  static std::mutex mutex;
  static std::shared_ptr<Clipboard> service;
  std::lock_guard lock(mutex);
  if (!service) {
    // A failure is not remembered, so the next call tries again.
    auto started = start_x11_clipboard({});
    if (!started) return std::unexpected(started.error());
    service = std::move(*started);
  }
  return service;
}

}  // namespace pellox
