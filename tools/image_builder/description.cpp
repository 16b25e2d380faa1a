/*
 * Turns the description text into a list of commands for the builder. Each line is split into
 * fields, the first field is looked up as the verb, and the number of remaining fields is checked
 * against a table. Parsing stops at the first bad line and reports its number. Argument values
 * stay plain text here; the builder converts sizes and counts with parse_size when it runs a
 * command.
 */
#include "description.h"

#include <map>

namespace qm::tools {
namespace {

struct Arity {
  size_t min;
  size_t max;
};

// Builder::run reads args by position without checking their number, so these minimums keep its
// reads in range.
const std::map<std::string, Arity, std::less<>> kVerbs = {
    {"dir", {1, 1}},     {"file", {2, 3}},       {"link", {2, 2}}, {"dosname", {2, 2}},
    {"symlink", {2, 2}}, {"delete", {1, 1}},     {"fragmented", {2, 2}},
    {"many", {3, 3}},       {"mftgap", {0, 0}},      {"reparse", {3, 3}}, {"holes", {1, 1}},
    {"mtime", {2, 2}}, {"resize", {2, 2}},     {"rename", {2, 2}},
};

// Returns false only for an unterminated quote.
bool split_fields(std::string_view line, std::vector<std::string>& fields) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    // A # starts a comment only where a field would begin; a#b stays one field.
    if (line[i] == '#') break;
    std::string field;
    if (line[i] == '"') {
      // Inside quotes \n is a line feed, \" a quotation mark and \\ a backslash.
      ++i;
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) {
          const char next = line[i + 1];
          field += next == 'n' ? '\n' : next;
          i += 2;
        } else {
          field += line[i++];
        }
      }
      if (i >= line.size()) return false;
      // The closing quote ends the field even with no blank after it: "a"b gives a and b. An empty
      // pair of quotes gives an empty field, which counts as an argument.
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
        field += line[i++];
      }
    }
    fields.push_back(std::move(field));
  }
  return true;
}

}  // namespace

// Suffixes are binary: "4K" gives 4 * 1024 = 4096, while "K" alone is rejected.
std::optional<uint64_t> parse_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t multiplier = 1;
  switch (text.back()) {
    case 'K': case 'k': multiplier = uint64_t{1} << 10; break;
    case 'M': case 'm': multiplier = uint64_t{1} << 20; break;
    case 'G': case 'g': multiplier = uint64_t{1} << 30; break;
    default: break;
  }
  if (multiplier != 1) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Below this limit, value * 10 + 9 still fits in 64 bits.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT64_MAX / multiplier) return std::nullopt;
  return value * multiplier;
}

ParsedDescription parse_description(std::string_view text) {
  ParsedDescription parsed;
  int number = 0;
  size_t start = 0;
  // With <=, empty text still passes through once, as a blank line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    ++number;
    start = end + 1;
    std::vector<std::string> fields;
    const auto where = "line " + std::to_string(number) + ": ";
    if (!split_fields(line, fields)) {
      parsed.error = where + "unterminated quote";
      return parsed;
    }
    if (fields.empty()) continue;
    Command command{number, fields.front(), {fields.begin() + 1, fields.end()}};
    const auto verb = kVerbs.find(command.verb);
    if (verb == kVerbs.end()) {
      parsed.error = where + "unknown command '" + command.verb + "'";
      return parsed;
    }
    if (command.args.size() < verb->second.min || command.args.size() > verb->second.max) {
      parsed.error = where + "wrong number of arguments for '" + command.verb + "'";
      return parsed;
    }
    parsed.commands.push_back(std::move(command));
  }
  return parsed;
}

}  // namespace qm::tools
