#pragma once
// REST messages of the property and event bus: message dictionaries with four keys.
//
//   "o"  operation: "get", "set", "push" (observe), "pop" (stop observing), "notify"
//   "a"  author: the name of the sender ("internal" for what the daemon asks itself)
//   "r"  resource path ("/wd/props/airplane_mode")
//   "v"  value (absent for the null object)
//
// A reply carries the answered value under "v"; a reply to a message whose path reaches no
// resource carries instead the error text under "e" ("no resource at '/wd/nosuch'"). A NOTIFY is what an observer receives: the
// author of the change, the path the observer registered and the new value.
//
//   vemo::dict m = hvu::rest::createRestMessage("set", "SystemObserver", "/wd/props/x", value);
//   vemo::dict reply = hvu::rest::createReplyWithValue(request, value);   // null: no reply wanted

#include <string>
#include <string_view>

#include "Platform/Vemo/VemoObject.h"

namespace hvu::rest {

inline constexpr const char* kOperationKey = "o";
inline constexpr const char* kAuthorKey = "a";
inline constexpr const char* kResourceKey = "r";
inline constexpr const char* kValueKey = "v";
inline constexpr const char* kErrorKey = "e";

inline constexpr const char* kGet = "get";
inline constexpr const char* kSet = "set";
inline constexpr const char* kPush = "push";
inline constexpr const char* kPop = "pop";
inline constexpr const char* kNotify = "notify";

// The author of every message the daemon makes for itself.
inline constexpr const char* kInternalAuthor = "internal";

enum class Operation { kUnknown, kGet, kSet, kPush, kPop, kNotify };
Operation parseOperation(std::string_view name);

vemo::dict createRestMessage(std::string_view operation, std::string_view author, std::string_view path,
                             const vemo::object& value);
// The acknowledgement a resource sends when it took a message without a value to answer: true
// when the sender waits for a reply, else the null object (nothing to send).
vemo::object createAutoReplyValue(const vemo::dict& message);
// The reply of `message` holding `value`; the null object when the message expects no reply or
// was answered before.
vemo::dict createReplyWithValue(const vemo::dict& message, const vemo::object& value);
// The reply of `message` saying why it was not served; the null object as above.
vemo::dict createErrorReply(const vemo::dict& message, std::string_view text);
vemo::dict createNotify(std::string_view author, std::string_view path, const vemo::object& value);
// The value of a reply (or of any REST message): the null object when absent.
vemo::object getReplyValue(const vemo::object& reply);
// The error text of a reply; empty when it has none.
std::string getReplyError(const vemo::object& reply);

// Reads of a message's keys; a missing or mistyped key gives the empty string.
std::string getOperationName(const vemo::dict& message);
std::string getAuthor(const vemo::dict& message);
std::string getResourcePath(const vemo::dict& message);

// Splits "/wd/props/x" into "wd" and "/props/x"; leading slashes are skipped, so "" and "/"
// give an empty head and tail.
void splitPath(std::string_view path, std::string& head, std::string& tail);
// The path without its leading slashes: the key a property resource stores a value under.
std::string keyForPath(std::string_view path);

}  // namespace hvu::rest
