/*
 * Maps exact request paths to resources, under a mutex. The resources are held by pointer, not
 * owned.
 */
#include "engine/HTTPSpace.h"

namespace Tools {

HTTPResource::~HTTPResource() = default;

// Adding the same resource at the same path again gives true. Another resource on a taken path
// gives false and keeps the first.
bool HTTPSpace::AddResource(const std::string &path, HTTPResource &resource) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [it, added] = resources_.emplace(path, &resource);
  return added || it->second == &resource;
}

// Only an exact match counts; prefixes do not.
HTTPResource *HTTPSpace::FindResource(const std::string &path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = resources_.find(path);
  return it == resources_.end() ? nullptr : it->second;
}

}  // namespace Tools
