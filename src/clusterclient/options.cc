/*
 * Returns a copy of the options with every unset field given its default.
 */
#include "clusterclient/options.h"

#include "clusterclient/wait_scale.h"

namespace clusterclient {

Options WithDefaults(Options o) {
  if (o.clock == nullptr) o.clock = &common::SystemClock();
  // Unlike the durations, a negative waitScale is also replaced.
  if (o.waitScale <= 0) o.waitScale = WaitScale();
  // The poller is built after clock and waitScale are settled, so it uses the resolved clock and
  // scale.
  if (o.poller == nullptr) o.poller = NewPoller(*o.clock, o.log, o.waitScale);
  if (!o.crtClientFactory) o.crtClientFactory = DefaultTypedClientFactory();
  if (!o.discoveryClientFactory) o.discoveryClientFactory = DefaultDiscoveryClientFactory();
  if (!o.dynamicClientFactory) o.dynamicClientFactory = DefaultDynamicClientFactory();
  if (o.GetClientInterval.count() == 0) o.GetClientInterval = kDefaultGetClientInterval;
  if (o.GetClientTimeout.count() == 0) o.GetClientTimeout = kDefaultGetClientTimeout;
  if (o.OperationTimeout.count() == 0) o.OperationTimeout = kDefaultOperationTimeout;
  return o;
}

}  // namespace clusterclient
