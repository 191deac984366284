#pragma once
// Every device path ("/tmp/hv.shutdown", "/var/wireless/Library/...") is mapped under the folder
// named by VORLANE_ROOT at the point where a system call is made. Unset or empty means "/".

#include <string>
#include <string_view>

namespace plat {

// The platform root, without a trailing slash unless it is "/" itself.
std::string root();

// True when the root is a folder other than "/" (a test or a local run).
bool isRooted();

// Maps an absolute device path under the root; relative paths are returned unchanged.
std::string path(std::string_view devicePath);

// The device path of a host path under the root ("/" maps to itself); empty when the host path
// is not absolute or lies outside the root.
std::string devicePathOfHostPath(std::string_view hostPath);

// Symbolic links between device paths. Under a root other than "/", an absolute device path
// stored in a link would point outside the root, so the link holds the target relative to the
// link's folder ("../../../System/Library/..."); under "/" it holds the absolute target.
//
//   std::string text = plat::linkTextFor(link, "/System/Library/Carrier Bundles/X.bundle");
//   std::string back = plat::linkTargetDevicePath(link, text);   // the device path again
//
// The text to store in a link at `linkDevicePath` that reaches `targetDevicePath` (both absolute
// device paths; "." and ".." are resolved by name). Empty when either is not absolute.
std::string linkTextFor(std::string_view linkDevicePath, std::string_view targetDevicePath);
// The device path that the text of a link at `linkDevicePath` reaches, resolved by name (later
// links are not followed); empty when it leaves the root. An absolute text under a root other
// than "/" is a host path: its device path, or empty outside the root.
std::string linkTargetDevicePath(std::string_view linkDevicePath, std::string_view linkText);

// Replaces the root for the rest of the process (tests that set up a folder after start).
void setRootForTesting(std::string_view root);

}  // namespace plat
