// The URL space of an HTTP server: the resources it serves, by path.
#pragma once

#include "engine/HTTPMessage.h"

#include <map>
#include <mutex>
#include <string>

namespace Tools {

// Something served at one path. Called from the connection threads, several at once.
class HTTPResource {
 public:
  virtual ~HTTPResource();
  virtual void OnRequest(const HTTPRequest &request, HTTPResponse &response) = 0;
};

class HTTPSpace {
 public:
  // Serves the resource (not owned) at path; false when the path is taken by another.
  bool AddResource(const std::string &path, HTTPResource &resource);
  // The resource at path, or null. Paths match exactly, letter case included.
  HTTPResource *FindResource(const std::string &path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, HTTPResource *> resources_;
};

}  // namespace Tools
