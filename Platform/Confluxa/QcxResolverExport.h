#pragma once
// The resolver export: each DNS entity of the store's State domain is also a resolver file
// "<root>/var/run/confluxa/resolv/<service ID>.conf", rewritten when the entity (or the service's
// IPv4 entity) changes and removed with the entity:
//
//   # pdp_ip0                      (the InterfaceName of the service's IPv4 entity, when known)
//   nameserver 192.0.2.1           (one line per server address, in order)
//
// Server entries that are not IPv4 or IPv6 addresses are left out. Files are replaced atomically
// (Platform/Files). The export is a store session of its own delivering on its own queue; after a
// restart of the store it removes the files of entities that did not come back, and at its start
// the files a previous run left for entities that are gone.
//
//   auto exporter = confluxa::ResolverExport::start();   // a test's own
//   confluxa::startResolverExportOnce();                 // the daemon's, for the process

#include <memory>
#include <string>

#include "Platform/Tessaline/TsBase.h"

namespace confluxa {

inline constexpr const char* kResolverFolder = "/var/run/confluxa/resolv";

class ResolverExport {
 public:
  // Writes the files of the entities already present, then follows changes. Null when the store
  // session cannot be made.
  static std::unique_ptr<ResolverExport> start();
  ~ResolverExport();  // stops following; the files stay
  ResolverExport(const ResolverExport&) = delete;
  ResolverExport& operator=(const ResolverExport&) = delete;

  // Returns once every change made to the store before the call has reached the files.
  void waitUntilIdle();

  struct Impl;
  explicit ResolverExport(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> fImpl;
};

// The process's one export, started on the first call; true when it runs.
bool startResolverExportOnce();

// The text of a resolver file for a DNS entity and an IPv4 entity (either may be null); empty
// when the DNS entity is not a dictionary.
std::string resolverFileText(TsPropertyListRef dnsEntity, TsPropertyListRef ipv4Entity);

}  // namespace confluxa
