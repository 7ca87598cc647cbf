// Options of NewClient and of the client factory. Only an exact zero duration (or an empty
// factory, a null poller) takes the default; a negative duration stays as it is.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "clusterclient/apis.h"
#include "clusterclient/log.h"
#include "clusterclient/poller.h"
#include "clusterclient/types.h"
#include "common/clock.h"
#include "common/duration.h"
#include "kube/object.h"

namespace clusterclient {

inline constexpr common::Duration kDefaultGetClientInterval = std::chrono::seconds(10);
inline constexpr common::Duration kDefaultGetClientTimeout = std::chrono::minutes(5);
inline constexpr common::Duration kDefaultOperationTimeout = std::chrono::minutes(30);

struct Options {
  std::shared_ptr<Poller> poller;  // null: a new default poller on `clock`
  TypedClientFactory crtClientFactory;
  DiscoveryClientFactory discoveryClientFactory;
  DynamicClientFactory dynamicClientFactory;
  common::Duration GetClientInterval{0};  // interval of the retry loop that builds the clients
  common::Duration GetClientTimeout{0};   // timeout of that loop
  common::Duration OperationTimeout{0};   // budget of the long waits, default read timeout
  VerificationClientFactory verificationClientFactory;  // empty hooks: none

  // Injected time and logging. Null clock: the system clock; default Log: the process-wide
  // operations logger; waitScale 0: the QUENOR_TEST_WAIT_SCALE factor.
  common::Clock* clock = nullptr;
  Log log;
  double waitScale = 0;

  // Called with every Cluster the client reads (the waits' polls included), so that a long
  // wait can show the cluster's progress without reading it again; empty: none.
  std::function<void(const kube::Object&)> clusterObserver;
};

// The options with every default filled in.
Options WithDefaults(Options options);

}  // namespace clusterclient
