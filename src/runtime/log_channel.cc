/*
 * A single-slot handover. Send places a record in slot_ and waits until Receive empties it, while
 * send_mu_ holds other senders back until that handover ends. Close sets closed_ and wakes both
 * sides.
 */
#include "runtime/log_channel.h"

namespace runtime::log {

bool LogChannel::Send(std::string record) {
  std::lock_guard<std::mutex> sender(send_mu_);
  std::unique_lock<std::mutex> lk(mu_);
  if (closed_) return false;
  slot_ = std::move(record);
  cv_.notify_all();
  // The sender waits for the slot to be emptied, not for a new record, so it resumes only after a
  // receiver has taken its record or after Close.
  cv_.wait(lk, [this] { return !slot_.has_value() || closed_; });
  if (slot_.has_value()) {  // closed before anyone took it
    slot_.reset();
    return false;
  }
  return true;
}

std::optional<std::string> LogChannel::Receive() {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [this] { return slot_.has_value() || closed_; });
  if (!slot_.has_value()) return std::nullopt;
  std::optional<std::string> record = std::move(slot_);
  slot_.reset();
  cv_.notify_all();
  return record;
}

void LogChannel::Close() {
  std::lock_guard<std::mutex> lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace runtime::log
