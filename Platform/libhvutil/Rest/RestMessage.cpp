/*
 * Builds and reads the dictionaries that carry REST-style requests, notifications and replies.
 * Requests and notifications share one builder that fills in operation, author, path and an
 * optional value; replies are derived from the message they answer and carry a value or an error
 * text. The path helpers at the end work on plain strings and ignore leading slashes.
 */
#include "Platform/libhvutil/Rest/RestMessage.h"

namespace hvu::rest {

Operation parseOperation(std::string_view name) {
  if (name == kGet) return Operation::kGet;
  if (name == kSet) return Operation::kSet;
  if (name == kPush) return Operation::kPush;
  if (name == kPop) return Operation::kPop;
  if (name == kNotify) return Operation::kNotify;
  // The match is exact and case-sensitive; an empty name, which getOperationName gives for a
  // missing operation, normally ends here too.
  return Operation::kUnknown;
}

namespace {

vemo::dict makeMessage(std::string_view operation, std::string_view author, std::string_view path,
                       const vemo::object& value) {
  vemo::dict m;
  m.set_value(kOperationKey, vemo::makeString(operation));
  m.set_value(kAuthorKey, vemo::makeString(author));
  m.set_value(kResourceKey, vemo::makeString(path));
  // A null value leaves the key out altogether instead of storing a null.
  if (!value.isNull()) m.set_value(kValueKey, value);
  return m;
}

std::string stringAt(const vemo::dict& message, const char* key) {
  vemo::object v = message.get_value(key);
  // A value of another type reads as an empty string, so callers can't tell it from a missing or
  // empty one.
  return v.isString() ? v.stringValue() : std::string();
}

}  // namespace

vemo::dict createRestMessage(std::string_view operation, std::string_view author, std::string_view path,
                             const vemo::object& value) {
  return makeMessage(operation, author, path, value);
}

vemo::object createAutoReplyValue(const vemo::dict& message) {
  // The null object given when no reply is expected makes createReplyWithValue add no value.
  return message.expectsReply() ? vemo::makeBool(true) : vemo::object();
}

vemo::dict createReplyWithValue(const vemo::dict& message, const vemo::object& value) {
  vemo::dict reply = vemo::createReply(message);
  // createReply may give an empty dictionary, which is returned untouched, so callers must test
  // the result.
  if (reply && !value.isNull()) reply.set_value(kValueKey, value);
  return reply;
}

vemo::dict createErrorReply(const vemo::dict& message, std::string_view text) {
  vemo::dict reply = vemo::createReply(message);
  if (reply) reply.set_value(kErrorKey, vemo::makeString(text));
  return reply;
}

vemo::dict createNotify(std::string_view author, std::string_view path, const vemo::object& value) {
  return makeMessage(kNotify, author, path, value);
}

vemo::object getReplyValue(const vemo::object& reply) { return vemo::dict(reply).get_value(kValueKey); }

std::string getReplyError(const vemo::object& reply) {
  vemo::dict d(reply);
  return d ? stringAt(d, kErrorKey) : std::string();
}

std::string getOperationName(const vemo::dict& message) { return stringAt(message, kOperationKey); }
std::string getAuthor(const vemo::dict& message) { return stringAt(message, kAuthorKey); }
std::string getResourcePath(const vemo::dict& message) { return stringAt(message, kResourceKey); }

// Splits off the first component: "//a/b/c" gives head "a" and tail "/b/c", and "a" gives an empty
// tail. The tail keeps its leading slash and can be split again; "a/" leaves "/", which then
// yields two empty strings.
void splitPath(std::string_view path, std::string& head, std::string& tail) {
  size_t start = path.find_first_not_of('/');
  if (start == std::string_view::npos) {
    head.clear();
    tail.clear();
    return;
  }
  size_t end = path.find('/', start);
  if (end == std::string_view::npos) {
    head.assign(path.substr(start));
    tail.clear();
  } else {
    head.assign(path.substr(start, end - start));
    tail.assign(path.substr(end));
  }
}

// Only leading slashes are removed: "/a/b/" becomes "a/b/", and a path of slashes alone becomes
// empty.
std::string keyForPath(std::string_view path) {
  size_t start = path.find_first_not_of('/');
  return start == std::string_view::npos ? std::string() : std::string(path.substr(start));
}

}  // namespace hvu::rest
