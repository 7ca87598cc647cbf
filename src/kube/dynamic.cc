/*
 * Wraps RestClient calls so that any resource named by a GroupVersionResource comes back as an
 * Object or ObjectList. Reads go through rest_.Get or rest_.List and are converted by ToObject or
 * ToObjectList. ListAll and ListEach follow continue tokens page by page, and PageGuard stops a
 * server that loops. Writes drop the namespace for cluster-scoped resources. Apply sends a
 * server-side apply patch encoded from the object.
 */
#include "kube/dynamic.h"

#include <unordered_set>

#include "common/text.h"
#include "fmt/format.h"

namespace kube {
namespace {

using common::Error;
using common::Result;

std::string NamespaceFor(const GroupVersionResource& gvr, const std::string& ns, const Object& o) {
  // For namespaced resources an explicit namespace wins over the object's metadata; e.g. ns ""
  // with an object in "default" writes to "default".
  if (!gvr.namespaced) return "";
  return ns.empty() ? o.Namespace() : ns;
}

// A list answer has an "items" array (null for an empty list of some servers).
bool IsList(const Json& doc) {
  if (!doc.is_object()) return false;
  auto items = doc.find("items");
  return items != doc.end() && (items->is_array() || items->is_null());
}

Error NotAList(const GroupVersionResource& gvr) {
  return Error(fmt::format("listing {}: the server's answer is not a list", gvr.GroupResource()));
}

// Pages of one list: a server that hands back a continue token it gave before, or more pages
// than any real list has, would keep the client asking for ever.
class PageGuard {
 public:
  explicit PageGuard(const GroupVersionResource& gvr) : gvr_(gvr) {}

  common::Status Next(const std::string& continue_token) {
    // Called once per continue token, before the next request, so at most kMaxPages + 1 pages are
    // fetched before the walk fails.
    if (++pages_ > kMaxPages) {
      return Error(fmt::format("listing {}: the server sent more than {} pages",
                               gvr_.GroupResource(), kMaxPages));
    }
    if (!seen_.insert(continue_token).second) {
      return Error(fmt::format("listing {}: the server repeated the continue token {}",
                               gvr_.GroupResource(), common::Quote(continue_token)));
    }
    return common::Ok();
  }

 private:
  // 10,000 pages of 500 objects: five million objects, far beyond any management cluster.
  static constexpr int kMaxPages = 10000;
  // Held by reference, so the guard must not outlive the gvr it was given; the locals in ListAll
  // and ListEach meet this.
  const GroupVersionResource& gvr_;
  int pages_ = 0;
  std::unordered_set<std::string> seen_;
};

Result<Object> ToObject(Result<Json> doc) {
  if (!doc.ok()) return doc.error();
  return Object(std::move(*doc));
}

}  // namespace

ObjectList ToObjectList(Json&& doc) {
  ObjectList list;
  if (!doc.is_object()) return list;
  list.api_version = doc.value("apiVersion", "");
  list.kind = doc.value("kind", "");
  if (auto m = doc.find("metadata"); m != doc.end() && m->is_object()) {
    list.resource_version = m->value("resourceVersion", "");
    list.continue_token = m->value("continue", "");
  }
  // List items often omit apiVersion and kind, so they are filled from the list: the kind is the
  // list kind without its List suffix, e.g. MachineDeploymentList gives MachineDeployment.
  std::string item_kind = list.kind;
  if (common::EndsWith(item_kind, "List")) item_kind.resize(item_kind.size() - 4);
  auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return list;
  list.items.reserve(items->size());
  for (Json& item : *items) {
    // Non-object items are dropped without an error, so items can hold fewer entries than the
    // server sent.
    if (!item.is_object()) continue;
    if (!item.contains("apiVersion") && !list.api_version.empty())
      item["apiVersion"] = list.api_version;
    if (!item.contains("kind") && !item_kind.empty()) item["kind"] = item_kind;
    list.items.emplace_back(std::move(item));
  }
  return list;
}

Result<Object> DynamicClient::Get(const GroupVersionResource& gvr, const std::string& ns,
                                  const std::string& name) {
  return ToObject(rest_.Get(gvr, ns, name));
}

Result<ObjectList> DynamicClient::List(const GroupVersionResource& gvr, const std::string& ns,
                                       const ListOptions& options) {
  auto doc = rest_.List(gvr, ns, options);
  if (!doc.ok()) return doc.error();
  // A successful answer that is not a list is an error rather than an empty list. An items of null
  // still passes IsList, and ToObjectList then returns no items.
  if (!IsList(*doc)) return NotAList(gvr);
  return ToObjectList(std::move(*doc));
}

Result<ObjectList> DynamicClient::ListAll(const GroupVersionResource& gvr, const std::string& ns,
                                          ListOptions options, int64_t page_size) {
  options.limit = page_size;
  options.continue_token.clear();
  ObjectList all;
  PageGuard guard(gvr);
  for (;;) {
    auto page = List(gvr, ns, options);
    if (!page.ok()) return page.error();
    // Kind and apiVersion come from the first page. The resourceVersion is overwritten on each
    // page, so the result carries the last page's.
    if (all.kind.empty()) {
      all.api_version = page->api_version;
      all.kind = page->kind;
    }
    all.resource_version = page->resource_version;
    if (all.items.empty()) {
      all.items = std::move(page->items);
    } else {
      all.items.reserve(all.items.size() + page->items.size());
      for (Object& o : page->items) all.items.push_back(std::move(o));
    }
    // A page_size of zero or less means one unpaged request: the loop ends even if a continue
    // token came back.
    if (page->continue_token.empty() || page_size <= 0) break;
    if (auto next = guard.Next(page->continue_token); !next.ok()) return next.error();
    options.continue_token = page->continue_token;
  }
  return all;
}

common::Status DynamicClient::ListEach(const GroupVersionResource& gvr, const std::string& ns,
                                       const Projection& fields,
                                       const std::function<void(Object)>& each, ListOptions options,
                                       int64_t page_size) {
  options.limit = page_size;
  options.continue_token.clear();
  PageGuard guard(gvr);
  for (;;) {
    auto body = rest_.ListBody(gvr, ns, options);
    if (!body.ok()) return body.error();
    // Unlike List, the body is decoded by ParseListPage with the given Projection. Each object
    // goes to the callback before the next page is fetched, so the whole list is never held at
    // once.
    auto page = ParseListPage(std::move(*body), fields);
    if (!page.ok()) {
      return common::Error::Wrap(fmt::format("decoding the list of {}", gvr.GroupResource()),
                                 page.error());
    }
    for (Object& o : page->items) each(std::move(o));
    if (page->continue_token.empty() || page_size <= 0) return common::Ok();
    // An error here comes after earlier pages were already passed to each, so the caller has
    // already handled part of the list.
    if (auto next = guard.Next(page->continue_token); !next.ok()) return next;
    options.continue_token = std::move(page->continue_token);
  }
}

Result<Object> DynamicClient::Create(const GroupVersionResource& gvr, const std::string& ns,
                                     const Object& object, const WriteOptions& options) {
  return ToObject(rest_.Create(gvr, NamespaceFor(gvr, ns, object), object.json(), options));
}

Result<Object> DynamicClient::Update(const GroupVersionResource& gvr, const std::string& ns,
                                     const Object& object, const WriteOptions& options) {
  return ToObject(
      rest_.Update(gvr, NamespaceFor(gvr, ns, object), object.Name(), object.json(), options));
}

Result<Object> DynamicClient::UpdateStatus(const GroupVersionResource& gvr, const std::string& ns,
                                           const Object& object, const WriteOptions& options) {
  return ToObject(rest_.Update(gvr, NamespaceFor(gvr, ns, object), object.Name(), object.json(),
                               options, "status"));
}

Result<Object> DynamicClient::Patch(const GroupVersionResource& gvr, const std::string& ns,
                                    const std::string& name, PatchType type,
                                    const std::string& patch, const PatchOptions& options) {
  // Patch and Delete take the name and namespace from their arguments, so only the scope check
  // applies.
  return ToObject(rest_.Patch(gvr, gvr.namespaced ? ns : "", name, type, patch, options));
}

Result<Object> DynamicClient::Apply(const GroupVersionResource& gvr, const std::string& ns,
                                    const Object& object, const std::string& field_manager,
                                    bool force) {
  if (object.Name().empty()) {
    return Error(fmt::format("apply {}: the object has no metadata.name", gvr.GroupResource()));
  }
  Json body = object.json();
  // An apply body may not carry managed fields (an object read back from the server has them).
  if (auto m = body.find("metadata"); m != body.end() && m->is_object()) m->erase("managedFields");
  PatchOptions options;
  options.field_manager = field_manager;
  options.force = force;
  auto text = EncodeBody(body);
  if (!text.ok()) return text.error();
  return ToObject(rest_.Patch(gvr, NamespaceFor(gvr, ns, object), object.Name(), PatchType::kApply,
                              *text, options));
}

common::Status DynamicClient::Delete(const GroupVersionResource& gvr, const std::string& ns,
                                     const std::string& name, const DeleteOptions& options) {
  return rest_.Delete(gvr, gvr.namespaced ? ns : "", name, options);
}

}  // namespace kube
