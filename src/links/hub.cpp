// The link hub: saved-server id to its Link, behind the hub lock.
#include "links/links.hpp"

namespace brimvale::links {

std::shared_ptr<Link> get_or_create_link(LinkHub& hub, std::int64_t id) {
  std::lock_guard lock(hub.mutex_);
  auto& entry = hub.links_[id];
  if (!entry) entry = std::make_shared<Link>();
  return entry;
}

std::shared_ptr<Link> find_link(LinkHub& hub, std::int64_t id) {
  std::lock_guard lock(hub.mutex_);
  auto it = hub.links_.find(id);
  return it == hub.links_.end() ? nullptr : it->second;
}

void remove_link(LinkHub& hub, std::int64_t id) {
  std::shared_ptr<Link> removed;  // the hub's reference goes after the hub lock is released
  std::lock_guard lock(hub.mutex_);
  auto it = hub.links_.find(id);
  if (it == hub.links_.end()) return;
  removed = std::move(it->second);
  hub.links_.erase(it);
  close_link(*removed);
}

std::size_t connected_count(LinkHub& hub) {
  std::lock_guard lock(hub.mutex_);
  std::size_t count = 0;
  for (const auto& [id, link] : hub.links_) {
    if (is_connected(*link)) ++count;
  }
  return count;
}

}  // namespace brimvale::links
