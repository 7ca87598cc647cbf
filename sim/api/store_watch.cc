// The watch side of the store: watchers, their filters and the replay of recent events.
#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"
#include "sim/api/conversion.h"
#include "sim/api/errors.h"
#include "sim/api/object_meta.h"
#include "sim/api/store.h"
#include "sim/api/validation.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

const char* EventName(EventType t) {
  switch (t) {
    case EventType::kAdded:
      return "ADDED";
    case EventType::kModified:
      return "MODIFIED";
    case EventType::kDeleted:
      return "DELETED";
  }
  return "ERROR";
}

// For group_version "v1", the body {"a":1} becomes {"apiVersion":"v1","a":1}, and a body of two or
// fewer characters such as {} becomes {"apiVersion":"v1"}. The body must start with '{'.
std::string WithApiVersion(const std::string& body, const std::string& group_version) {
  std::string head = "{\"apiVersion\":" + json(group_version).dump();
  if (body.size() <= 2) return head + "}";
  return head + "," + body.substr(1);
}

// --- Watcher ---------------------------------------------------------------------------------

bool Watcher::Next(std::vector<Event>* out, std::chrono::milliseconds wait) {
  // Events are appended to `out`. Only those added by this call are converted, outside the
  // watcher's lock.
  size_t first = out->size();
  bool open;
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, wait, [this] { return !queue.empty() || is_closed; });
    while (!queue.empty()) {
      out->push_back(std::move(queue.front()));
      queue.pop_front();
    }
    // A closed watcher still returns true while it hands out its last events. The call after that
    // returns false.
    open = !is_closed || !out->empty();
  }
  if (convert) {
    for (size_t i = first; i < out->size(); ++i) (*out)[i].body = convert((*out)[i].body);
  }
  return open;
}

void Watcher::Close() {
  {
    std::lock_guard<std::mutex> lock(mu);
    is_closed = true;
  }
  cv.notify_all();
}

bool Watcher::closed() const {
  std::lock_guard<std::mutex> lock(mu);
  return is_closed;
}

// --- Store -----------------------------------------------------------------------------------

bool Store::Matches(const Watcher& w, const std::string& key, const Entry& e) const {
  // The namespace filter is the key prefix and labels come from the entry. The body is parsed at
  // most once, and only when a field other than name or namespace is asked for. A failed parse
  // yields a discarded value.
  if (!w.ns.empty() && !common::StartsWith(key, w.ns + "/")) return false;
  if (!w.labels.Matches(e.labels)) return false;
  if (w.fields.empty()) return true;
  size_t slash = key.find('/');
  std::string ns = slash == std::string::npos ? "" : key.substr(0, slash);
  std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  json parsed;
  bool have = false;
  return w.fields.Matches([&](const std::string& field) -> std::string {
    if (field == "metadata.name") return name;
    if (field == "metadata.namespace") return ns;
    if (!have) {
      parsed = json::parse(*e.body, nullptr, false);
      have = true;
    }
    return SelectableFieldValue(parsed, field);
  });
}

common::Result<std::shared_ptr<Watcher>> Store::Watch(const ResourceType& t,
                                                      const ListOptions& opts,
                                                      const std::string& resource_version) {
  auto w = std::make_shared<Watcher>();
  w->storage_key = t.StorageKey();
  w->ns = t.namespaced ? opts.ns : "";
  w->labels = opts.labels;
  w->fields = opts.fields;
  std::lock_guard<std::mutex> lock(mu_);
  if (t.version != t.storage_version) {
    // Events carry stored bodies; this watch sees them at its own version.
    w->convert = [types = types_, to = t](const std::shared_ptr<const std::string>& body) {
      json obj = json::parse(*body, nullptr, false);
      if (obj.is_discarded()) return body;
      // Stored bodies lack apiVersion. The storage version is set so that conversion knows the
      // source.
      obj["apiVersion"] = to.StorageGroupVersion();
      auto converted = ConvertObject(*types, std::move(obj), to);
      if (!converted.ok()) return body;
      converted->erase("apiVersion");
      return std::make_shared<const std::string>(converted->dump());
    };
  }
  // "" or "0" gives ADDED events for the current matching objects and replays no history.
  if (resource_version.empty() || resource_version == "0") {
    auto objs = objects_.find(t.StorageKey());
    if (objs != objects_.end()) {
      for (const auto& [key, e] : objs->second) {
        if (Matches(*w, key, e)) w->queue.push_back({EventType::kAdded, e.body});
      }
    }
  } else {
    auto from = common::ParseInt(resource_version, 64);
    if (!from.ok()) {
      return BadRequest(fmt::format("invalid resource version: {}", resource_version));
    }
    // The floor is the oldest version from which replay is complete. With history rvs 5 to 9 the
    // floor is 4: from 4 replays all five events and from 3 fails with 410. With empty history
    // only rv_ or above is accepted.
    int64_t floor = history_.empty() ? rv_ : history_.front().rv - 1;
    if (*from < floor) {
      return WithCode(410, fmt::format("too old resource version: {} ({})", *from, floor));
    }
    for (const HistoryEvent& h : history_) {
      if (h.rv <= *from || h.storage_key != w->storage_key) continue;
      if (Matches(*w, h.key, h.entry)) w->queue.push_back({h.type, h.entry.body});
    }
  }
  // The watcher is registered under the same lock as the replay, so no committed write falls
  // between the replayed and the live events.
  watchers_.push_back(w);
  return w;
}

// Watchers already destroyed are skipped. After clearing the list, no later write reaches the
// closed ones.
void Store::CloseWatchers() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& weak : watchers_) {
    if (auto w = weak.lock()) w->Close();
  }
  watchers_.clear();
}

}  // namespace sim::api
