/*
 * Parses an export in one forward pass, without building a tree of it. Bytes come from the source
 * in pieces; peek and advance hide the piece borders, the value readers build on them, and
 * read_tree walks the entries and passes each to the visitor. All methods share the read position,
 * the string buffer text_ and status_. The first failure is kept in status_, after which no more
 * input is fetched, and the bool methods return false so that their callers unwind.
 */
#include "report/export_reader.h"

#include <algorithm>
#include <vector>

#include "base/utf.h"

namespace qm {

namespace {

// Lies outside 0 to 255, so no input byte can be mistaken for the end.
constexpr int kEnd = -1;

// Serves one read: the position only moves forward, and the source and visitor are held by
// reference, so both must outlive it.
class Reader {
 public:
  Reader(ByteSource& source, ExportVisitor& visitor) : source_(source), visitor_(visitor) {}

  Status run() {
    skip_blanks();
    // At the end of input and after a failed source peek gives kEnd alike, so status_ is tested
    // first; otherwise a read error would be reported as bad syntax.
    if (!status_) return status_;
    if (peek() != '[') return invalid("no export: expected '['");
    advance();
    const std::optional<uint64_t> major = whole_number();
    if (!major) return status_;
    if (*major != 1) return invalid("an export of format " + std::to_string(*major) + ", not 1");
    // The minor version may be any JSON value: it is checked for syntax and dropped.
    if (!expect(',') || !skip_value() || !expect(',')) return status_;
    if (!read_header() || !expect(',')) return status_;
    skip_blanks();
    if (!status_) return status_;
    if (peek() != '[') return invalid("expected the root folder '['");
    if (!read_tree() || !expect(']')) return status_;
    skip_blanks();
    if (!status_) return status_;
    // Only blanks may follow the closing ']'. Looking for the end also pulls the source to its
    // last piece, so an error that shows up only there is still reported.
    if (peek() != kEnd) return invalid("text after the end of the export");
    return status_;
  }

 private:
  // ---- bytes -----------------------------------------------------------------

  int peek() {
    // The usual case stays a bounds check and a load; the call that may fetch a piece is kept out
    // of line.
    if (at_ < piece_.size()) [[likely]] return piece_[at_];
    return peek_next_piece();
  }
  [[gnu::noinline]] int peek_next_piece() {
    // Once the source has ended or failed it is not asked again, so peek can be repeated at the
    // end and keeps giving kEnd.
    if (status_ && !ended_) refill();
    return at_ < piece_.size() ? piece_[at_] : kEnd;
  }
  // Requires that a byte is present, normally because peek has just returned one; there is no
  // check here. at_ counts within the piece, offset_ over the whole text for the error messages.
  void advance() {
    ++at_;
    ++offset_;
  }
  void refill() {
    // This call ends the life of the previous piece, so whatever must outlast it has to be copied
    // into text_ or name_ beforehand.
    Result<std::span<const uint8_t>> got = source_.next();
    if (!got) {
      status_ = std::unexpected(got.error());
      return;
    }
    piece_ = *got;
    at_ = 0;
    if (piece_.empty()) ended_ = true;
  }

  Status invalid(const std::string& what) {
    if (!status_) return status_;  // the first error stands
    // This peek may itself fetch a piece and fail. status_ is then already set, which is why both
    // branches test it again: the source's own error must not be replaced by a syntax error.
    if (peek() == kEnd && status_) {
      status_ = fail(ErrorKind::InvalidData, "the export ends early at byte " +
                                                 std::to_string(offset_) + " (" + what + ")");
    } else if (status_) {
      status_ = fail(ErrorKind::InvalidData, what + " at byte " + std::to_string(offset_));
    }
    return status_;
  }

  static bool is_blank(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void skip_blanks() {
    while (true) {
      // Runs over the blanks of one piece without calling peek, then adds the distance to offset_
      // at once. If the piece is used up, peek loads the next and the loop goes on there.
      const size_t start = at_;
      while (at_ < piece_.size() && is_blank(piece_[at_])) ++at_;
      offset_ += at_ - start;
      if (at_ < piece_.size() || peek() == kEnd) return;
    }
  }

  // Moves the plain bytes of a string (no quote, backslash or control
  // character) at the read position into text_, piece by piece.
  void take_plain() {
    while (true) {
      // At most one byte over the limit is taken: with 65,530 bytes in text_, room is 6 and up to
      // 7 are scanned. That extra byte lets read_string tell a string that is too long from one of
      // exactly the maximum length.
      const size_t room = kMaxExportString - std::min(kMaxExportString, text_.size());
      const uint8_t* const begin = piece_.data() + at_;
      const uint8_t* const stop = begin + std::min(piece_.size() - at_, room + 1);
      const uint8_t* p = begin;
      while (p < stop && *p != '"' && *p != '\\' && *p >= 0x20) ++p;
      const size_t n = static_cast<size_t>(p - begin);
      text_.append(reinterpret_cast<const char*>(begin), n);
      at_ += n;
      offset_ += n;
      // Ends at a special byte, over the limit, or at the end of input; otherwise peek has loaded
      // a new piece and the string goes on in it.
      if (at_ < piece_.size() || text_.size() > kMaxExportString || peek() == kEnd) return;
    }
  }

  bool expect(char c) {
    // Takes the byte directly when it is next in the piece; blanks, piece borders and errors go
    // the slower way below.
    if (at_ < piece_.size() && piece_[at_] == static_cast<uint8_t>(c)) [[likely]] {
      advance();
      return true;
    }
    skip_blanks();
    if (!status_) return false;
    if (peek() != c) {
      invalid(std::string("expected '") + c + "'");
      return false;
    }
    advance();
    return true;
  }

  // ---- values ----------------------------------------------------------------

  bool hex_digit(uint32_t& value) {
    const int c = peek();
    uint32_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    advance();
    // Appends one digit to the caller's value, so read_hex4 must start from 0: "00e9" gives 0xE9.
    value = value * 16 + digit;
    return true;
  }

  bool read_hex4(uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (!hex_digit(unit)) {
        invalid("a malformed \\u escape");
        return false;
      }
    }
    return true;
  }

  // A string into text_ (its quote is next), escapes decoded; a lone
  // surrogate becomes U+FFFD. Raw bytes are kept as they are.
  bool read_string() {
    skip_blanks();
    if (!status_) return false;
    if (peek() != '"') {
      invalid("expected a string");
      return false;
    }
    advance();
    text_.clear();
    while (true) {
      take_plain();
      int c = peek();
      // The end is tested before the comparison with 0x20 below, which kEnd, being negative, would
      // also pass.
      if (c == kEnd) {
        invalid("a string not closed");
        return false;
      }
      if (text_.size() > kMaxExportString) {
        invalid("a string longer than " + std::to_string(kMaxExportString) + " bytes");
        return false;
      }
      if (c == '"') {
        advance();
        return true;
      }
      if (c < 0x20) {
        invalid("a control character in a string");
        return false;
      }
      advance();
      if (c != '\\') {
        text_.push_back(static_cast<char>(c));
        continue;
      }
      // At the end of input this is kEnd, which lands in the default case and is reported there as
      // an export that ends early.
      c = peek();
      switch (c) {
        case '"': case '\\': case '/': text_.push_back(static_cast<char>(c)); break;
        case 'b': text_.push_back('\b'); break;
        case 'f': text_.push_back('\f'); break;
        case 'n': text_.push_back('\n'); break;
        case 'r': text_.push_back('\r'); break;
        case 't': text_.push_back('\t'); break;
        // Only marks the escape as known; its four digits are read below, once the 'u' has been
        // passed.
        case 'u': break;
        default:
          invalid("a malformed escape");
          return false;
      }
      advance();
      if (c != 'u') continue;
      uint32_t unit = 0;
      if (!read_hex4(unit)) return false;
      // A high surrogate needs a second escape to complete it. With anything but a backslash next,
      // it falls to the last branch and becomes U+FFFD, and the byte that follows stays unread.
      if (unit >= 0xD800 && unit < 0xDC00 && peek() == '\\') {
        advance();
        if (peek() != 'u') {
          invalid("a malformed escape");
          return false;
        }
        advance();
        uint32_t low = 0;
        if (!read_hex4(low)) return false;
        if (low >= 0xDC00 && low < 0xE000) {
          append_code_point(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), text_);
        } else {
          append_code_point(0xFFFD, text_);
          append_code_point(low >= 0xD800 && low < 0xE000 ? 0xFFFD : low, text_);
        }
      } else {
        append_code_point(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, text_);
      }
    }
  }

  // A JSON number; gives its value when it is a whole number of at most 64
  // bits, 0 for a negative whole number (with `negative` set), and nullopt
  // with `whole` false for any other number.
  bool read_number(std::optional<uint64_t>& value, bool& negative) {
    skip_blanks();
    if (!status_) return false;
    negative = false;
    bool whole = true;
    bool overflow = false;
    uint64_t v = 0;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    int c = peek();
    if (c < '0' || c > '9') {
      invalid("expected a number");
      return false;
    }
    for (; c >= '0' && c <= '9'; c = peek()) {
      // The digits inside this piece at once, then the next piece's.
      const size_t start = at_;
      while (at_ < piece_.size() && piece_[at_] >= '0' && piece_[at_] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(piece_[at_] - '0');
        // Tests before multiplying whether v * 10 + digit would pass UINT64_MAX:
        // 18446744073709551615 still fits, while a last digit of 6 sets the flag. The flag stays
        // set, so what v wraps to afterwards does not matter.
        if (v > (UINT64_MAX - digit) / 10) overflow = true;
        v = v * 10 + digit;
        ++at_;
      }
      // Added once per piece; the peek in the loop header then loads the next piece if the number
      // crosses the border.
      offset_ += at_ - start;
    }
    if (c == '.') {
      // Fractions and exponents are checked for syntax but not evaluated, so even 1e3 yields no
      // value.
      whole = false;
      advance();
      if (peek() < '0' || peek() > '9') {
        invalid("a malformed number");
        return false;
      }
      while (peek() >= '0' && peek() <= '9') advance();
    }
    if (peek() == 'e' || peek() == 'E') {
      whole = false;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      if (peek() < '0' || peek() > '9') {
        invalid("a malformed number");
        return false;
      }
      while (peek() >= '0' && peek() <= '9') advance();
    }
    value.reset();
    if (whole && !overflow) value = negative ? 0 : v;
    // A source that fails in mid-number looks to the loops like the number's end, so success
    // depends on status_ and not on having seen digits.
    return status_.has_value();
  }

  std::optional<uint64_t> whole_number() {
    skip_blanks();
    // Remembered so that the error points at the first byte of the number, not behind it.
    const uint64_t start = offset_;
    std::optional<uint64_t> value;
    bool negative = false;
    if (!read_number(value, negative)) return std::nullopt;
    if (!value || negative) {
      // Keeps an error already in status_ from being overwritten by this one.
      if (status_) {
        status_ = fail(ErrorKind::InvalidData,
                       "expected a whole number of 64 bits at byte " + std::to_string(start));
      }
      return std::nullopt;
    }
    return value;
  }

  bool read_literal(std::string_view word) {
    // Matches byte by byte through peek, so a word split over two pieces is read correctly. What
    // follows the word is left for the caller to judge.
    for (char c : word) {
      if (peek() != c) {
        invalid("expected a JSON value");
        return false;
      }
      advance();
    }
    return true;
  }

  // true, false or null: sets `truth`.
  bool read_word(bool& truth) {
    skip_blanks();
    const int c = peek();
    truth = c == 't';
    if (c == 't') return read_literal("true");
    if (c == 'f') return read_literal("false");
    if (c == 'n') return read_literal("null");
    invalid("expected a JSON value");
    return false;
  }

  // Any value, checked and dropped; nesting kept in a stack of its own.
  bool skip_value() {
    // The stack lives on the heap, so deep nesting costs memory but no call depth, and
    // kMaxExportDepth bounds it. For `[1,{"a":[]}]` it grows to "]", "]}" and "]}]" and then
    // empties again.
    std::vector<char> open;  // the closer each open array or object waits for
    while (true) {
      skip_blanks();
      if (!status_) return false;
      const int c = peek();
      if (c == '[' || c == '{') {
        if (open.size() >= kMaxExportDepth) {
          invalid("values nested too deep");
          return false;
        }
        advance();
        open.push_back(c == '[' ? ']' : '}');
        skip_blanks();
        // An empty array or object is complete at once and goes on to the after-value loop below
        // like a number or string.
        if (peek() == open.back()) {
          advance();
          open.pop_back();
        } else {
          // Inside an object the key and its ':' are consumed here, so the outer loop always
          // starts at a value.
          if (open.back() == '}' && (!read_string() || !expect(':'))) return false;
          continue;
        }
      } else if (c == '"') {
        if (!read_string()) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        std::optional<uint64_t> value;
        bool negative = false;
        if (!read_number(value, negative)) return false;
      } else {
        bool truth = false;
        if (!read_word(truth)) return false;
      }
      // After a value: the next member or item, or the close of what holds it.
      while (!open.empty()) {
        skip_blanks();
        if (!status_) return false;
        if (peek() == ',') {
          advance();
          if (open.back() == '}' && (!read_string() || !expect(':'))) return false;
          break;
        }
        if (peek() != open.back()) {
          invalid(std::string("expected ',' or '") + open.back() + "'");
          return false;
        }
        advance();
        open.pop_back();
      }
      // After the break on ',' the stack is not empty, so this returns only once the outermost
      // value is closed.
      if (open.empty()) return true;
    }
  }

  // A short plain key and its ':' lying wholly in the piece ("asize":, the
  // common case) taken at once into text_; false, with nothing read, for
  // any other.
  bool fast_key() {
    constexpr size_t kLongest = 16;
    if (at_ >= piece_.size() || piece_[at_] != '"') return false;
    const uint8_t* const begin = piece_.data() + at_ + 1;
    const uint8_t* const stop = begin + std::min(piece_.size() - at_ - 1, kLongest);
    const uint8_t* p = begin;
    while (p < stop && *p != '"' && *p != '\\' && *p >= 0x20) ++p;
    // The closing quote and the ':' must both lie in the 16-byte window, so a key has at most 14
    // bytes here; a longer, escaped or split key goes through read_string.
    if (p + 1 >= stop || *p != '"' || p[1] != ':') return false;
    text_.assign(reinterpret_cast<const char*>(begin), static_cast<size_t>(p - begin));
    // The 3 are the two quotes and the ':', so "asize": takes 5 + 3 = 8 bytes.
    const size_t n = static_cast<size_t>(p - begin) + 3;
    at_ += n;
    offset_ += n;
    return true;
  }

  // Calls `member(key)` for every key of an object (the value is next); the
  // key is in text_ until the member reads a value.
  template <typename Member>
  bool read_object(Member&& member) {
    if (!expect('{')) return false;
    skip_blanks();
    if (peek() == '}') {
      advance();
      return true;
    }
    while (true) {
      // fast_key moves nothing when it returns false, so read_string can start over at the same
      // byte and also accept leading blanks.
      if (!fast_key() && (!read_string() || !expect(':'))) return false;
      // The member must consume exactly its value, whether it knows the key or not; a ',' or '}'
      // is expected right after it.
      if (!member()) return false;
      skip_blanks();
      if (!status_) return false;
      if (peek() == '}') {
        advance();
        return true;
      }
      if (peek() != ',') {
        invalid("expected ',' or '}'");
        return false;
      }
      advance();
    }
  }

  bool read_header() {
    ExportHeader header;
    const bool read = read_object([&] {
      // Reading a value may overwrite text_, so each branch compares the key first and copies the
      // string it needs afterwards.
      if (text_ == "progname") {
        if (!read_string()) return false;
        header.progname = text_;
        return true;
      }
      if (text_ == "serial") {
        const uint64_t start = offset_;
        if (!read_string()) return false;
        uint64_t serial = 0;
        // Only upper-case digits pass, and exactly 16 of them fill the 64 bits, so a shorter or
        // longer number is an error and not a different serial.
        bool good = text_.size() == 16;
        for (char c : text_) {
          uint32_t digit = 0;
          if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
          else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
          else good = false;
          serial = serial * 16 + digit;
        }
        if (!good) {
          status_ = fail(ErrorKind::InvalidData,
                         "a serial number that is not 16 hexadecimal digits at byte " +
                             std::to_string(start));
          return false;
        }
        header.serial_number = serial;
        return true;
      }
      return skip_value();
    });
    if (!read) return false;
    // Comes before any item, since the root is read only after this returns; an error from the
    // visitor ends the read.
    status_ = visitor_.header(header);
    return status_.has_value();
  }

  // One entry's object: its members into item_.
  bool read_info(bool folder, uint32_t depth) {
    // Resets every field, so that a member this entry lacks does not keep the value of the entry
    // before.
    item_ = ExportItem{};
    item_.folder = folder;
    item_.depth = depth;
    bool named = false;
    const bool read = read_object([&] {
      // A view into text_. It stays valid through read_number, which leaves text_ alone, and so
      // can still name the key in the error; after read_string it would show other bytes.
      const std::string_view key = text_;
      std::optional<uint64_t>* number = nullptr;
      uint64_t* size = nullptr;
      if (key == "name") {
        if (!read_string()) return false;
        // Copied out of text_, which the keys that follow overwrite; the members may come in any
        // order. If a key appears twice, the later value stands.
        name_ = text_;
        named = true;
        return true;
      }
      if (key == "asize") size = &item_.asize;
      else if (key == "dsize") size = &item_.dsize;
      else if (key == "mtime") number = &item_.mtime;
      else if (key == "ino") number = &item_.ino;
      else if (key == "seq") number = &item_.seq;
      if (size || number) {
        skip_blanks();
        const uint64_t start = offset_;
        std::optional<uint64_t> value;
        bool negative = false;
        if (!read_number(value, negative)) return false;
        // Only a time may lie before 1970.
        if (!value || (negative && key != "mtime")) {
          std::string what(1, '"');
          what += key;
          what += "\" is no whole number at byte ";
          what += std::to_string(start);
          status_ = fail(ErrorKind::InvalidData, what);
          return false;
        }
        if (size) *size = *value;
        else *number = *value;
        return true;
      }
      bool* flag = key == "hlnkc"    ? &item_.hlnkc
                   : key == "notreg" ? &item_.notreg
                   : key == "excluded" ? &item_.excluded
                                       : nullptr;
      // Unknown members are checked and dropped here, which lets exports carry fields this reader
      // does not use.
      if (!flag) return skip_value();
      skip_blanks();
      // A string counts as true whatever it says; its text goes to text_ and is not kept.
      if (peek() == '"') {  // "excluded":"pattern"
        if (!read_string()) return false;
        *flag = true;
        return true;
      }
      bool truth = false;
      if (!read_word(truth)) return false;
      *flag = truth;
      return true;
    });
    if (!read) return false;
    if (!named) {
      invalid("an entry without a name");
      return false;
    }
    // Set only once the object is complete, when name_ no longer changes; the next entry reuses
    // the buffer, so a visitor must copy a name it wants to keep.
    item_.name = name_;
    status_ = visitor_.item(item_);
    return status_.has_value();
  }

  // The root folder and everything in it; a count of open folders is all
  // the state the nesting needs.
  bool read_tree() {
    advance();  // the root's '['
    if (!read_info(true, 0)) return false;
    // Counts the open folders, which is also the depth of an entry found next: 1 right below the
    // root, 2 inside a folder there.
    uint32_t open = 1;
    while (open > 0) {
      skip_blanks();
      if (!status_) return false;
      const int c = peek();
      if (c == ']') {
        advance();
        --open;
        continue;
      }
      if (c != ',') {
        invalid("expected ',' or ']'");
        return false;
      }
      advance();
      skip_blanks();
      if (!status_) return false;
      if (peek() == '[') {
        // Tested before the folder's object is read, so the visitor never sees a folder beyond the
        // limit.
        if (open >= kMaxExportDepth) {
          invalid("folders nested deeper than " + std::to_string(kMaxExportDepth));
          return false;
        }
        advance();
        // The folder gets the depth it lies at, and the count rises only afterwards, for its
        // children.
        if (!read_info(true, open)) return false;
        ++open;
      } else if (peek() == '{') {
        // The '{' is left unread, because read_object expects to take it itself; for a folder only
        // the '[' has been consumed.
        if (!read_info(false, open)) return false;
      } else {
        invalid("expected an entry");
        return false;
      }
    }
    // The root's ']' closed the tree; one more closes the export.
    return true;
  }

  ByteSource& source_;
  ExportVisitor& visitor_;
  std::span<const uint8_t> piece_;
  size_t at_ = 0;
  uint64_t offset_ = 0;
  bool ended_ = false;
  Status status_;
  std::string text_;
  std::string name_;
  ExportItem item_;
};

}  // namespace

Status read_export(ByteSource& source, ExportVisitor& visitor) {
  Reader reader(source, visitor);
  return reader.run();
}

}  // namespace qm
