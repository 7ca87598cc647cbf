// libcurl, loaded on the first request rather than at start-up: libcurl pulls in some thirty
// libraries (TLS, HTTP/2, Kerberos, LDAP, ...), and commands that never talk to a server should
// not pay for mapping them. The functions mirror libcurl's own; call Load() first.
#pragma once

#include <curl/curl.h>

#include "common/error.h"

namespace kube::curl {

// Loads libcurl once (thread-safe) and initialises it; "cannot load libcurl: <reason>".
common::Status Load();

CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* value);
void slist_free_all(curl_slist* list);

// libcurl's setopt and getinfo take one argument of the option's own type.
using SetoptFn = CURLcode (*)(CURL*, CURLoption, ...);
using GetinfoFn = CURLcode (*)(CURL*, CURLINFO, ...);
SetoptFn setopt_fn();
GetinfoFn getinfo_fn();

template <typename T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
  return setopt_fn()(handle, option, value);
}

template <typename T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* value) {
  return getinfo_fn()(handle, info, value);
}

}  // namespace kube::curl
