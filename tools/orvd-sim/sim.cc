/*
 * Holds the simulated daemon's state and moves it on, through calls and through delayed tasks. One
 * mutex guards that state: the calls take it, and methods ending in Locked expect it to be held. A
 * single scheduler thread runs the delayed steps, such as Starting to Running; each task remembers
 * a generation number and does nothing if a later call has raised the counter. Changes are queued
 * to each Subscription, from which a stream handler reads. Index progress needs no task, because
 * it is computed from elapsed time when a status is requested.
 */
#include "sim.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "checks.h"
#include "core/quote.h"
#include "core/syserr.h"

namespace sim {

namespace pb = orv::daemon::v1;

using std::chrono::milliseconds;

namespace {

grpc::Status invalid(const orv::Error& e) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, e.message());
}

// The inner braces form one key/value pair, which the library reads as an object: "state" and
// "Running" give {"state":"Running"}. dump() also escapes the value.
std::string jsonObject(const char* key, const std::string& value) {
  return nlohmann::json{{key, value}}.dump();
}

// States in which nobody is signed in.
bool loggedOut(const std::string& state) {
  // Any other name counts as signed in, NeedsMachineAuth and unfamiliar names included.
  return state == "NoState" || state == "NeedsLogin" || state == "NoBackend";
}

// A fixed hash, unlike std::hash, gives the same links and file counts on each run and platform.
// Unsigned overflow wraps as intended.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// First phase of an index run, in which both file counts still read 0.
constexpr milliseconds kDiscovery{600};

// 25 ms per file within limits: 40 files would take 1000 ms and get 1500, 100 take 2500, and 200
// would take 5000 and get 4000. The result is above zero, so it can be divided by.
milliseconds indexDuration(int files) {
  return std::clamp(milliseconds(files * 25), milliseconds(1500), milliseconds(4000));
}

}  // namespace

// --- Subscription ----------------------------------------------------------

void Subscription::push(Event ev) {
  {
    std::lock_guard lock(mu_);
    // Events pushed after closing are dropped, while those queued earlier stay readable.
    if (closed_) return;
    queue_.push_back(std::move(ev));
  }
  cv_.notify_one();
}

void Subscription::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  // Wakes a waiting next() at once instead of letting it run into its timeout.
  cv_.notify_all();
}

bool Subscription::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// Returns nullopt on a timeout as well as on a closed, empty queue; the caller tells them apart
// with closed(). Queued events are still handed out after closing.
std::optional<Event> Subscription::next(milliseconds wait) {
  std::unique_lock lock(mu_);
  // The predicate guards against spurious wakeups and against an event pushed before the wait
  // began.
  cv_.wait_for(lock, wait, [&] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  Event ev = std::move(queue_.front());
  queue_.pop_front();
  return ev;
}

// --- Scheduler -------------------------------------------------------------

Scheduler::Scheduler() : thread_([this] { loop(); }) {}

Scheduler::~Scheduler() { stop(); }

// Lets a running task finish and drops those not yet started. Calling it twice is fine, since the
// thread is joinable just once; the Simulator's destructor and this class's own both do so. A task
// must not call it, because the thread would then join itself.
void Scheduler::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// May be called from any thread, tasks included, as the lock is free while a task runs. After
// stop() the task is discarded.
void Scheduler::after(milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    tasks_.emplace(Clock::now() + delay, std::move(fn));
  }
  // The new task may be due before the one the thread is waiting for, so it has to look again.
  cv_.notify_all();
}

void Scheduler::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (tasks_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto due = tasks_.begin()->first;
    if (Clock::now() < due) {
      // The wait can end early because of a new task or a stop, so the loop starts over and looks
      // at the earliest task afresh.
      cv_.wait_until(lock, due);
      continue;
    }
    // The task is taken out before unlocking, since other threads may change tasks_ while it runs.
    auto fn = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    // Tasks lock the Simulator's mutex, while code that holds that mutex calls after(), which
    // locks this one. Running a task with the lock held would take the two in opposite order and
    // could deadlock.
    lock.unlock();
    fn();
    lock.lock();
  }
}

// --- Simulator -------------------------------------------------------------

Simulator::Simulator(Config config) : config_(std::move(config)), state_(config_.state) {
  // The peer list must not be empty, and its first entry must be this node.
  prefs_.hostname = config_.peers.front().host_name();
  if (!loggedOut(state_)) loginName_ = config_.peers.front().user_login_name();
  if (state_ == "Running" || state_ == "Starting") wantRunning_ = true;
  // Comes last, because the task it schedules may run on another thread as soon as it is due. The
  // state already is Starting, so this emits no event and just arms the step to Running.
  if (state_ == "Starting") startLocked();
}

Simulator::~Simulator() {
  // The tasks capture `this`, so the thread has to end before any member goes away.
  scheduler_.stop();
  closeStreams();
}

bool Simulator::signedInLocked() const { return !loggedOut(state_); }

void Simulator::emitLocked(const std::string& type, const std::string& data) {
  // push() only queues, so a slow stream reader does not hold up the caller, who has mu_ locked.
  for (const auto& sub : subs_) sub->push(Event{type, data});
}

void Simulator::setStateLocked(const std::string& state) {
  // Setting the same state again sends no event; code that wants one must emit it itself.
  if (state == state_) return;
  state_ = state;
  emitLocked("state", jsonObject("state", state_));
}

void Simulator::scheduleLocked(milliseconds delay, std::function<void()> fn) {
  scheduler_.after(delay, std::move(fn));
}

void Simulator::startLocked() {
  // A higher number makes earlier start tasks void. Counting from 0, up() gives 1, down() 2 and
  // another up() 3; the first task then finds 3 instead of 1 and leaves the state alone.
  uint64_t gen = ++runGen_;
  setStateLocked("Starting");
  if (config_.neverRunning) return;
  scheduleLocked(config_.startDelay, [this, gen] {
    std::lock_guard lock(mu_);
    if (gen == runGen_) setStateLocked("Running");
  });
}

// The current state is queued and the queue registered under one lock, so the stream opens with a
// snapshot and misses no change that follows it.
std::shared_ptr<Subscription> Simulator::subscribe() {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  sub->push(Event{"state", jsonObject("state", state_)});
  if (signedInLocked()) {
    // An empty auth_url says that no sign-in link is waiting. A signed-out client without a link
    // gets no such event.
    sub->push(Event{"auth_url", jsonObject("auth_url", "")});
  } else if (!pendingAuthUrl_.empty()) {
    sub->push(Event{"auth_url", jsonObject("auth_url", pendingAuthUrl_)});
  }
  subs_.insert(sub);
  return sub;
}

void Simulator::unsubscribe(const std::shared_ptr<Subscription>& sub) {
  std::lock_guard lock(mu_);
  // Erasing does nothing if closeStreams() has already removed the entry.
  subs_.erase(sub);
}

void Simulator::closeStreams() {
  std::lock_guard lock(mu_);
  for (const auto& sub : subs_) sub->close();
  subs_.clear();
}

// Finds this node's own entry too, so callers must test is_self. The pointer leads into
// config_.peers, which nothing here modifies.
const pb::Peer* Simulator::peerByStableId(const std::string& id) const {
  for (const auto& p : config_.peers) {
    if (p.stable_id() == id) return &p;
  }
  return nullptr;
}

// Gives one or two encoded pieces that read as a single GetStatusResponse when joined. The head is
// built anew for each call, while the far larger peer list can come from the cache.
std::vector<std::shared_ptr<const std::string>> Simulator::statusPieces() {
  std::lock_guard lock(mu_);
  pb::GetStatusResponse head;
  statusHeadLocked(&head);
  std::vector<std::shared_ptr<const std::string>> pieces{
      std::make_shared<const std::string>(head.SerializeAsString())};
  // Entries of a repeated field may come in more than one run: the network's
  // peers follow this node's on the wire as they would in one message.
  // Before sign-in the daemon knows no network map.
  if (signedInLocked() && state_ != "NeedsMachineAuth") pieces.push_back(networkBytesLocked());
  return pieces;
}

std::shared_ptr<const std::string> Simulator::networkBytesLocked() {
  // The chosen exit node is the one preference that shows in these entries, so it alone decides
  // whether the cache still holds. Another preference that affects them would have to join this
  // test.
  if (!network_ || network_->exitNodeId != prefs_.exitNodeId) {
    pb::GetStatusResponse network;
    // Starts at 1 because entry 0 is this node, which the head already carries.
    for (size_t i = 1; i < config_.peers.size(); ++i) {
      pb::Peer* p = network.add_peers();
      *p = config_.peers[i];
      p->set_exit_node(!prefs_.exitNodeId.empty() && p->stable_id() == prefs_.exitNodeId);
    }
    network_ = NetworkCache{prefs_.exitNodeId,
                            std::make_shared<const std::string>(network.SerializeAsString())};
  }
  return network_->bytes;
}

void Simulator::statusHeadLocked(pb::GetStatusResponse* out) {
  const pb::Peer& selfTemplate = config_.peers.front();
  out->set_version("1.1.10-sim");
  out->set_state(state_);
  if (state_ == "Running" && selfTemplate.addrs_size() > 0) out->set_self_ip(selfTemplate.addrs(0));
  out->set_hostname(prefs_.hostname);
  out->set_login_name(loginName_);
  selfPeerLocked(out->add_peers());
  prefsLocked(out->mutable_prefs());
  // mutable_pexa() creates the section even if nothing is set in it, so it must not be called when
  // the section is to be absent.
  if (!config_.noPexa) pexaLocked(out->mutable_pexa());
}

void Simulator::selfPeerLocked(pb::Peer* self) const {
  *self = config_.peers.front();
  self->set_is_self(true);
  self->set_host_name(prefs_.hostname);
  self->set_dns_name(fmt::format("{}.{}.", prefs_.hostname, kDomain));
  self->set_online(state_ == "Running");
  self->set_exit_node_option(prefs_.advertiseExitNode);
  // The configured entry may bring routes of its own, for example from a peers file; the
  // preferences replace them.
  self->clear_primary_routes();
  for (const auto& r : prefs_.primaryRoutes) self->add_primary_routes(r);
}

void Simulator::prefsLocked(pb::Prefs* prefs) const {
  for (const auto& r : prefs_.advertiseRoutes) prefs->add_advertise_routes(r);
  for (const auto& r : prefs_.primaryRoutes) prefs->add_primary_routes(r);
  prefs->set_accept_routes(prefs_.acceptRoutes);
  prefs->set_advertise_exit_node(prefs_.advertiseExitNode);
  // The simulated controller approves every exit node at once.
  prefs->set_exit_node_approved(prefs_.advertiseExitNode);
  prefs->set_exit_node_id(prefs_.exitNodeId);
  prefs->set_exit_node_host_name(prefs_.exitNodeHostName);
  prefs->set_dns_mode(prefs_.dnsMode);
  for (const auto& r : prefs_.portForwards) *prefs->add_port_forwards() = r;
}

void Simulator::pexaLocked(pb::Pexa* px) {
  // Must come first: it brings the counts up to date and may end the run, which decides what the
  // indexing field says.
  settleIndexingLocked(Clock::now());
  px->set_enabled(pexa_.enabled);
  px->set_pexa_reachable(pexa_.reachable);
  px->set_pexa_ready(pexa_.ready);
  px->set_mcp_listening(pexa_.mcpListening);
  px->set_mcp_endpoint(pexa_.endpoint);
  px->set_docs(pexa_.docs);
  px->set_chunks(pexa_.chunks);
  px->set_indexing(pexa_.run.has_value());
  px->set_indexed_files(pexa_.indexedFiles);
  px->set_total_files(pexa_.totalFiles);
  px->set_last_indexed_at(pexa_.lastIndexedAt);
  px->set_last_index_error(pexa_.lastIndexError);
  for (const auto& s : pexa_.sources) px->add_sources(s);
}

// Returns before the sign-in is done; its result shows up later in the state and in the events.
grpc::Status Simulator::configure(const pb::ConfigureRequest& req) {
  if (req.auth_key().empty()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "auth key is empty; sign in again");
  }
  const std::string& url = req.controller_url();
  // rfind with position 0 tests for a prefix, letter case included. An empty URL is accepted.
  if (!url.empty() && url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        fmt::format("controller URL {} is not an http(s) URL", orv::quote(url)));
  }
  std::lock_guard lock(mu_);
  controllerUrl_ = url;
  // Another configure() or a logout() within the delay raises the number again, so an overtaken
  // sign-in has no effect.
  uint64_t gen = ++signInGen_;
  // The sign-in with the controller finishes a moment after the call.
  scheduleLocked(config_.signInDelay, [this, gen] {
    std::lock_guard lock(mu_);
    if (gen != signInGen_) return;
    loginName_ = config_.peers.front().user_login_name();
    pendingAuthUrl_.clear();
    // setStateLocked would send nothing here because the state stays the same, so the event is
    // emitted directly.
    if (wantRunning_ && state_ == "Running") {
      emitLocked("state", jsonObject("state", state_));  // signed in again, still up
    } else if (wantRunning_) {
      startLocked();
    } else {
      setStateLocked("Stopped");
    }
    // Sent after the state event, and tells clients to drop the link they were showing.
    emitLocked("auth_url", jsonObject("auth_url", ""));
  });
  return grpc::Status::OK;
}

grpc::Status Simulator::up() {
  std::lock_guard lock(mu_);
  if (!signedInLocked()) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        fmt::format("not signed in (state {}); run `orvctl login` first", state_));
  }
  if (state_ == "NeedsMachineAuth") {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "this machine is waiting for approval by an administrator of the tailnet");
  }
  wantRunning_ = true;
  // A repeated call must not reach startLocked, which would throw a running node back to Starting
  // or begin the start delay again.
  if (state_ == "Running" || state_ == "Starting") return grpc::Status::OK;
  startLocked();
  return grpc::Status::OK;
}

grpc::Status Simulator::down() {
  std::lock_guard lock(mu_);
  wantRunning_ = false;
  // Voids a pending start, which would otherwise set Running after the node was stopped.
  ++runGen_;
  // A signed-out or unapproved node keeps its state, and the call still succeeds.
  if (signedInLocked() && state_ != "NeedsMachineAuth") setStateLocked("Stopped");
  return grpc::Status::OK;
}

grpc::Status Simulator::login(pb::LoginResponse* out) {
  std::lock_guard lock(mu_);
  // A node already signed in gets OK with no link in the response.
  if (signedInLocked()) return grpc::Status::OK;
  // Repeated calls return the same link, and its event goes out once. The link is derived from the
  // sign-in counter, so the one made after a logout() differs.
  if (pendingAuthUrl_.empty()) {
    pendingAuthUrl_ = fmt::format("https://login.{}/a/{:08x}", kDomain,
                                  static_cast<uint32_t>(fnv1a(std::to_string(signInGen_))));
    emitLocked("auth_url", jsonObject("auth_url", pendingAuthUrl_));
  }
  out->set_auth_url(pendingAuthUrl_);
  return grpc::Status::OK;
}

grpc::Status Simulator::logout() {
  std::lock_guard lock(mu_);
  // Raising both counters voids a pending sign-in and a pending start; either could otherwise
  // bring the node back after the logout. The preferences are kept.
  ++signInGen_;
  ++runGen_;
  wantRunning_ = false;
  loginName_.clear();
  pendingAuthUrl_.clear();
  setStateLocked("NeedsLogin");
  return grpc::Status::OK;
}

grpc::Status Simulator::setPrefs(const pb::SetPrefsRequest& req, pb::SetPrefsResponse* out) {
  std::lock_guard lock(mu_);
  // Every value is checked before any is stored: a refused request changes
  // nothing.
  Prefs next = prefs_;
  // A field absent from the request keeps its value, while one present but empty clears it for
  // routes, exit node and port forwards.
  if (req.has_advertise_routes()) {
    if (auto st = setRoutes(req.advertise_routes(), next); !st.ok()) return st;
  }
  if (req.has_accept_routes()) next.acceptRoutes = req.accept_routes();
  if (req.has_advertise_exit_node()) next.advertiseExitNode = req.advertise_exit_node();
  if (req.has_exit_node_id()) {
    if (auto st = setExitNodeLocked(req.exit_node_id(), next); !st.ok()) return st;
  }
  if (req.has_dns_mode()) {
    if (auto ok = checkDnsMode(req.dns_mode()); !ok) return invalid(ok.error());
    next.dnsMode = req.dns_mode();
  }
  if (req.has_port_forwards()) {
    if (auto st = setPortForwards(req.port_forwards(), next); !st.ok()) return st;
  }
  if (req.has_hostname()) {
    if (auto ok = checkHostname(req.hostname()); !ok) return invalid(ok.error());
    next.hostname = req.hostname();
  }
  // Tested on the combined result, so one request can switch from offering an exit node to using
  // one, and a conflict with a stored preference is caught as well.
  if (next.advertiseExitNode && !next.exitNodeId.empty()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "cannot use an exit node while offering this node as one; stop offering "
                        "it or unset the exit node first");
  }
  prefs_ = std::move(next);

  // The answer carries the resulting value of each settable preference, not just the changed ones.
  for (const auto& r : prefs_.advertiseRoutes) out->add_advertise_routes(r);
  out->set_accept_routes(prefs_.acceptRoutes);
  out->set_advertise_exit_node(prefs_.advertiseExitNode);
  out->set_exit_node_id(prefs_.exitNodeId);
  out->set_dns_mode(prefs_.dnsMode);
  for (const auto& r : prefs_.portForwards) *out->add_port_forwards() = r;
  out->set_hostname(prefs_.hostname);
  return grpc::Status::OK;
}

grpc::Status Simulator::setRoutes(const pb::AdvertiseRoutes& routes, Prefs& next) {
  next.advertiseRoutes.clear();
  next.primaryRoutes.clear();
  for (const auto& text : routes.routes()) {
    auto route = parseRoute(text);
    if (!route) return invalid(route.error());
    // Duplicates are found by the parsed route's text and skipped without an error.
    if (std::find(next.advertiseRoutes.begin(), next.advertiseRoutes.end(), route->text) !=
        next.advertiseRoutes.end()) {
      continue;
    }
    next.advertiseRoutes.push_back(route->text);
    // The primary routes are thus a subset of the advertised ones, in the same order.
    if (autoApproved(*route)) next.primaryRoutes.push_back(route->text);
  }
  return grpc::Status::OK;
}

grpc::Status Simulator::setExitNodeLocked(const std::string& id, Prefs& next) const {
  next.exitNodeId.clear();
  next.exitNodeHostName.clear();
  if (id.empty()) return grpc::Status::OK;
  const pb::Peer* peer = peerByStableId(id);
  // While signed out, other peers are unknown, so their IDs fail like IDs that do not exist. This
  // node's own entry stays visible and gets its own message below.
  bool visible = peer != nullptr && (peer->is_self() || signedInLocked());
  if (!visible) {
    return grpc::Status(
        grpc::StatusCode::INVALID_ARGUMENT,
        fmt::format("exit node {} not found: no peer has this stable ID", orv::quote(id)));
  }
  if (peer->is_self()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "this node cannot be its own exit node");
  }
  if (!peer->exit_node_option()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        fmt::format("peer {} ({}) does not offer itself as an exit node",
                                    orv::quote(peer->host_name()), id));
  }
  next.exitNodeId = id;
  next.exitNodeHostName = peer->host_name();
  return grpc::Status::OK;
}

grpc::Status Simulator::setPortForwards(const pb::PortForwardRules& rules, Prefs& next) {
  next.portForwards.clear();
  std::map<std::string, std::string> byListen;
  for (const auto& text : rules.rules()) {
    auto rule = parsePortForward(text);
    if (!rule) return invalid(rule.error());
    // emplace leaves an existing entry alone, so `it` still holds the earlier rule for the
    // message.
    auto [it, fresh] = byListen.emplace(rule->listen_addr(), text);
    if (!fresh) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          fmt::format("port forward rules {} and {} listen on the same port",
                                      orv::quote(it->second), orv::quote(text)));
    }
    next.portForwards.push_back(*rule);
  }
  return grpc::Status::OK;
}

// --- Document index --------------------------------------------------------

void Simulator::startIndexingLocked() {
  // A run is just a record of its start, its file total and its first error. Starting one replaces
  // a run in progress, whose results are lost, while docs and chunks keep the last finished
  // values. A directory counts as 6 to 45 files, always the same for the same path.
  IndexRun run;
  run.start = Clock::now();
  run.wallStart = std::chrono::system_clock::now();
  for (const auto& path : pexa_.sources) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // An unreadable source does not stop the run; the first such error is kept and shown when
      // the run ends.
      if (run.error.empty()) run.error = orv::pathError("stat", path, errno).message();
      continue;
    }
    // The index program is simulated: a deterministic number of files per
    // directory, one for a regular file.
    run.total += S_ISDIR(st.st_mode) ? 6 + static_cast<int>(fnv1a(path) % 40) : 1;
  }
  pexa_.run = run;
  pexa_.indexedFiles = 0;
  pexa_.totalFiles = 0;
}

// For 100 files the run takes 600 ms of counting and 2500 ms of indexing. At 1850 ms it shows 1250
// * 100 / 2500 = 50 files; from 3100 ms on it is finished, with 100 docs and 600 + 33 = 633
// chunks.
void Simulator::settleIndexingLocked(Clock::time_point now) {
  if (!pexa_.run) return;
  const IndexRun& run = *pexa_.run;
  auto elapsed = std::chrono::duration_cast<milliseconds>(now - run.start);
  if (elapsed < kDiscovery) return;  // still counting files
  auto duration = indexDuration(run.total);
  if (elapsed < kDiscovery + duration) {
    pexa_.totalFiles = run.total;
    // Multiplying before dividing matters: the integer quotient of the times alone would be 0
    // until the end.
    pexa_.indexedFiles = static_cast<int>(static_cast<long long>(run.total) *
                                          (elapsed - kDiscovery).count() / duration.count());
    return;
  }
  pexa_.totalFiles = run.total;
  pexa_.indexedFiles = run.total;
  pexa_.docs = run.total;
  pexa_.chunks = run.total * 6 + run.total / 3;
  // The finish time is computed from the start, since the first status request after the end may
  // come much later.
  pexa_.lastIndexedAt = rfc3339(run.wallStart + kDiscovery + duration);
  pexa_.lastIndexError = run.error;
  // `run` refers to the object destroyed here, so this has to stay the last step.
  pexa_.run.reset();
}

grpc::Status Simulator::pexaEnable(const pb::PexaEnableRequest& req) {
  const std::string& socket = req.pexa_socket();
  if (!socket.empty() && socket.front() != '/') {
    return grpc::Status(
        grpc::StatusCode::INVALID_ARGUMENT,
        fmt::format("orvpexa socket {} is not an absolute path", orv::quote(socket)));
  }
  std::lock_guard lock(mu_);
  // An empty socket in the request keeps the one set earlier.
  if (!socket.empty()) pexa_.socket = socket;
  pexa_.enabled = true;
  pexa_.reachable = true;
  pexa_.ready = true;
  pexa_.mcpListening = true;
  const pb::Peer& self = config_.peers.front();
  std::string host = self.addrs_size() > 0 ? self.addrs(0) : "127.0.0.1";
  // An IPv6 address needs brackets in a URL, or its colons would run into the port:
  // fd10:7a3e:4c21::1 becomes [fd10:7a3e:4c21::1].
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  pexa_.endpoint = fmt::format("http://{}:8765/mcp", host);
  return grpc::Status::OK;
}

// Sources, counts and a run in progress are kept, so enabling again carries on with them.
grpc::Status Simulator::pexaDisable() {
  std::lock_guard lock(mu_);
  pexa_.enabled = false;
  pexa_.mcpListening = false;
  pexa_.endpoint.clear();
  return grpc::Status::OK;
}

grpc::Status Simulator::pexaAddSource(const pb::PexaAddSourceRequest& req) {
  if (req.sources().empty()) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no source directories given");
  }
  // All paths are checked before any is stored, so a refused request adds nothing.
  for (const auto& s : req.sources()) {
    if (s.empty() || s.front() != '/') {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          fmt::format("source {} is not an absolute path", orv::quote(s)));
    }
  }
  std::lock_guard lock(mu_);
  if (!pexa_.enabled) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "pexa is disabled; run `orvctl pexa enable` first");
  }
  for (const auto& s : req.sources()) {
    // A source already registered is not added twice, yet the call starts a new run even if
    // nothing was new.
    if (std::find(pexa_.sources.begin(), pexa_.sources.end(), s) == pexa_.sources.end()) {
      pexa_.sources.push_back(s);
    }
  }
  startIndexingLocked();
  return grpc::Status::OK;
}

grpc::Status Simulator::pexaReindex() {
  std::lock_guard lock(mu_);
  if (!pexa_.enabled) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "pexa is disabled; run `orvctl pexa enable` first");
  }
  if (pexa_.sources.empty()) {
    return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                        "no source directories registered; run `orvctl pexa add <dir>` first");
  }
  // Looks at the registered sources afresh, so one that has vanished since shows up as this run's
  // error.
  startIndexingLocked();
  return grpc::Status::OK;
}

}  // namespace sim
