// Size limits on what the client reads from outside: far above anything real, low enough that a
// hostile server or a file that never ends cannot take the machine's memory.
#pragma once

#include <cstddef>

namespace kube {

// A response body (after decompression). The biggest answer the program asks for is one page of
// a list (500 objects), a few MiB; an object alone is at most about 1.5 MiB on a real server.
inline constexpr size_t kDefaultMaxResponseBytes = size_t{128} << 20;
// A kubeconfig file (also read from a pipe).
inline constexpr size_t kMaxKubeconfigBytes = size_t{16} << 20;
// A file a kubeconfig names: token, certificate authority, client certificate or key.
inline constexpr size_t kMaxCredentialFileBytes = size_t{1} << 20;

}  // namespace kube
