/*
 * Binds the libcurl functions the program uses at run time with dlopen and dlsym, so libcurl is
 * mapped only when Load is first called. LoadOnce fills a local Api table and copies it to g_api
 * only if every symbol resolved and curl_global_init succeeded. So a non-null g_api.easy_init
 * means the whole table is usable. The wrappers call through g_api and assume Load returned Ok.
 */
#include "kube/curl_api.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace kube::curl {
namespace {

struct Api {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  SetoptFn easy_setopt = nullptr;
  GetinfoFn easy_getinfo = nullptr;
};

Api g_api;
std::string g_load_error;

template <typename Fn>
bool Bind(void* lib, const char* name, Fn* into) {
  void* symbol = ::dlsym(lib, name);
  if (symbol == nullptr) return false;
  *into = reinterpret_cast<Fn>(symbol);
  return true;
}

void LoadOnce() {
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    g_load_error = why != nullptr ? why : "libcurl.so.4 not found";
    return;
  }
  Api api;
  // The && chain stops at the first missing symbol and leaves the rest unset, which is why the
  // table reaches g_api only after all of them bind.
  bool ok = Bind(lib, "curl_global_init", &api.global_init) &&
            Bind(lib, "curl_easy_init", &api.easy_init) &&
            Bind(lib, "curl_easy_cleanup", &api.easy_cleanup) &&
            Bind(lib, "curl_easy_perform", &api.easy_perform) &&
            Bind(lib, "curl_easy_strerror", &api.easy_strerror) &&
            Bind(lib, "curl_slist_append", &api.slist_append) &&
            Bind(lib, "curl_slist_free_all", &api.slist_free_all) &&
            Bind(lib, "curl_easy_setopt", &api.easy_setopt) &&
            Bind(lib, "curl_easy_getinfo", &api.easy_getinfo);
  if (!ok) {
    g_load_error = "libcurl.so.4 lacks a function this program needs";
    return;
  }
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    g_load_error = "libcurl could not be initialised";
    return;
  }
  g_api = api;
}

}  // namespace

common::Status Load() {
  static std::once_flag once;
  std::call_once(once, LoadOnce);
  // A failed load is remembered: every later call returns the same error, with the reason kept in
  // g_load_error, and dlopen is not tried again.
  if (g_api.easy_init == nullptr) return common::Error("cannot load libcurl: " + g_load_error);
  return common::Ok();
}

CURL* easy_init() { return g_api.easy_init(); }
void easy_cleanup(CURL* handle) { g_api.easy_cleanup(handle); }
CURLcode easy_perform(CURL* handle) { return g_api.easy_perform(handle); }
const char* easy_strerror(CURLcode code) { return g_api.easy_strerror(code); }
curl_slist* slist_append(curl_slist* list, const char* value) {
  return g_api.slist_append(list, value);
}
void slist_free_all(curl_slist* list) {
  if (list != nullptr) g_api.slist_free_all(list);
}
SetoptFn setopt_fn() { return g_api.easy_setopt; }
GetinfoFn getinfo_fn() { return g_api.easy_getinfo; }

}  // namespace kube::curl
