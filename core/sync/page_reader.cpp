#include "core/sync/page_reader.h"

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>

#include "core/app/json_bounds.h"
#include "core/net/answer_bounds.h"

namespace kovo {

namespace {

using json = nlohmann::json;

const char* UNREADABLE = PULL_PAGE.unreadable;
const char* NO_CURSOR = "The server's sync answer has no cursor.";
const char* MALFORMED = "The server's sync answer is malformed.";
const char* TOO_DEEP = "The server's sync answer nests too deeply to read.";
const char* NO_ID = "The server sent a record without an id; the page was not saved.";

// Service field → position in the entity's column list, per entity.
const std::unordered_map<std::string, std::size_t>& positions(const EntityTable& table) {
  // Built on first use and keyed by the table's address, so the argument must be an element of
  // ENTITY_TABLES() itself; at() throws for a copy.
  static const auto all = [] {
    std::map<const EntityTable*, std::unordered_map<std::string, std::size_t>> out;
    for (const auto& [name, t] : ENTITY_TABLES())
      for (std::size_t i = 0; i < t.columns.size(); ++i) out[&t][t.columns[i].first] = i;
    return out;
  }();
  return all.at(&table);
}

// Writes nested values back out as JSON text, for fields that arrive structured.
class TextWriter {
 public:
  // The new level starts as "nothing written yet", so its first member gets no comma.
  void open(char c) {
    comma();
    out_ += c;
    first_.push_back(true);
  }
  void close(char c) {
    out_ += c;
    first_.pop_back();
  }
  // The flag keeps the value after a key from getting a comma. For {"a":[1,2]} the bracket follows
  // the colon directly, 1 is the first of its level, and only 2 is preceded by a comma.
  void key(const std::string& k) {
    comma();
    out_ += json(k).dump();
    out_ += ':';
    afterKey_ = true;
  }
  void scalar(const std::string& text) {
    comma();
    out_ += text;
  }
  // Also true before the first open(), so it means "complete" only when asked after a close().
  bool done() const { return first_.empty(); }
  std::string take() { return std::move(out_); }

 private:
  void comma() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
  }
  std::string out_;
  std::vector<bool> first_;
  bool afterKey_ = false;
};

class PageSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  PulledPage page;
  bool sawCursor = false;
  std::optional<std::string> failure;

  bool null() { return value(nullptr, "null"); }
  // The column gets 1 or 0, nested text keeps true or false, and the flag lets top() tell a
  // boolean from a number.
  bool boolean(bool v) { return value(std::int64_t{v ? 1 : 0}, v ? "true" : "false", v); }
  bool number_integer(number_integer_t v) { return value(std::int64_t{v}, std::to_string(v), std::nullopt, true); }
  // Past 64 signed bits a number is kept as its digits: cast, it would wrap
  // to a negative; as a double a text column would lose digits. A numeric
  // column makes a real of them, as SQLite does with such a literal.
  bool number_unsigned(number_unsigned_t v) {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return value(std::to_string(v), std::to_string(v), std::nullopt, true);
    return value(static_cast<std::int64_t>(v), std::to_string(v), std::nullopt, true);
  }
  // The raw spelling is passed along, so a nested 2.50 is not rewritten as 2.5.
  bool number_float(number_float_t v, const string_t& raw) { return value(v, raw); }
  bool string(string_t& v) { return text(v); }
  bool binary(binary_t&) { return fail(MALFORMED); }

  // Deeper than any record the till reads: refused whole, never carried into a row.
  bool start_object(std::size_t) { return ++depth_ > MAX_JSON_DEPTH ? fail(TOO_DEEP) : start('{'); }
  // Lowering the depth on each close means that siblings do not add up: [[],[]] reaches 2, not 3.
  bool end_object() { return --depth_, end('}'); }
  bool start_array(std::size_t) { return ++depth_ > MAX_JSON_DEPTH ? fail(TOO_DEEP) : start('['); }
  bool end_array() { return --depth_, end(']'); }
  // Keys inside a structured field go to the writer only. key_ must go on naming the row's field,
  // because end() stores the finished text under it.
  bool key(string_t& k) {
    if (nested_) {
      nested_->key(k);
      return true;
    }
    key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return fail(UNREADABLE); }

 private:
  // Where the parser stands in the expected shape.
  enum class At { Start, Top, Entities, List, Row, Skip, Done };

  // The first reason wins, and returning false makes the parser stop.
  bool fail(const char* why) {
    if (!failure) failure = why;
    return false;
  }

  bool start(char c) {
    // Checked before the state, since at_ stays at Row while a structured field is being written.
    if (nested_) {
      nested_->open(c);
      return true;
    }
    switch (at_) {
      case At::Start:
        if (c != '{') return fail(UNREADABLE);
        at_ = At::Top;
        return true;
      case At::Top:
        if (key_ == "entities") {
          if (c != '{') return fail(MALFORMED);
          at_ = At::Entities;
          return true;
        }
        // A structured "cursor" ends up here too, so it does not count as seen and the page is
        // refused for having none.
        return skip();
      case At::Entities: {
        const auto it = ENTITY_TABLES().find(key_);
        if (it == ENTITY_TABLES().end()) return skip();  // an entity this till does not know
        if (c != '[') return fail(MALFORMED);
        page.entities.push_back({&it->second, {}});
        at_ = At::List;
        return true;
      }
      case At::List:
        if (c != '{') return fail(MALFORMED);
        beginRow();
        at_ = At::Row;
        return true;
      case At::Row:
        nested_.emplace();
        nested_->open(c);
        return true;
      case At::Skip:
        ++skipDepth_;
        return true;
      case At::Done:
        break;
    }
    return fail(MALFORMED);
  }

  bool end(char c) {
    if (nested_) {
      nested_->close(c);
      // True at the bracket that matches the one which opened the field; inner brackets only
      // shorten the writer's stack.
      if (nested_->done()) {
        setField(nested_->take(), std::nullopt);
        nested_.reset();
      }
      return true;
    }
    switch (at_) {
      case At::Skip:
        if (--skipDepth_ == 0) at_ = skipFrom_;
        return true;
      case At::Row:
        at_ = At::List;
        return endRow();
      case At::List:
        at_ = At::Entities;
        return true;
      case At::Entities:
        at_ = At::Top;
        return true;
      case At::Top:
        at_ = At::Done;
        return true;
      default:
        return fail(MALFORMED);
    }
  }

  // The count starts at 1 for the container just opened. For {"nested": [1, {"x": null}]} it
  // climbs to 3 and falls back to 0, and then the state from before the skip returns.
  bool skip() {
    skipFrom_ = at_;
    at_ = At::Skip;
    skipDepth_ = 1;
    return true;
  }

  bool text(std::string& v) {
    if (nested_) {
      nested_->scalar(json(v).dump());
      return true;
    }
    if (at_ == At::Row) {
      // The id is copied here because setField below takes the string by move.
      if (key_ == "id") id_ = v;
      if (key_ == "deletedAt" && !v.empty()) row_.deleted = true;
      setField(std::move(v), std::nullopt);
      return true;
    }
    return top(json(std::move(v)));
  }

  // `integral`: a whole number as the answer wrote it, which may be an id.
  bool value(SqlValue v, const std::string& asText, std::optional<bool> flag = std::nullopt, bool integral = false) {
    if (nested_) {
      nested_->scalar(asText);
      return true;
    }
    if (at_ == At::Row) {
      // A whole number such as 42 becomes the id "42". A fraction, boolean or null leaves id_
      // unset, and endRow() refuses the record.
      if (key_ == "id" && integral) id_ = asText;
      // A deletion stamp that is present and not null marks a deleted record.
      if (key_ == "deletedAt" && !std::holds_alternative<std::nullptr_t>(v)) row_.deleted = true;
      setField(std::nullopt, std::move(v));
      return true;
    }
    if (at_ == At::Top) {
      if (flag) return top(json(*flag));
      if (std::holds_alternative<std::nullptr_t>(v)) return top(json(nullptr));
      return top(json::parse(asText));
    }
    if (at_ == At::Skip) return true;
    if (at_ == At::Entities) return entityNotAList();
    // A bare value in an entity's list is the wrong shape; one in place of the whole answer means
    // there is no answer to read.
    return fail(at_ == At::List ? MALFORMED : UNREADABLE);
  }

  // A known entity must come as a list; an unknown one is ignored whatever it is.
  bool entityNotAList() { return ENTITY_TABLES().contains(key_) ? fail(MALFORMED) : true; }

  // A scalar member of the answer itself.
  bool top(const json& v) {
    if (at_ == At::Skip) return true;
    if (at_ == At::Entities) return entityNotAList();
    if (at_ != At::Top) return fail(at_ == At::List ? MALFORMED : UNREADABLE);
    if (key_ == "cursor") {
      if (v.is_string())
        page.cursor = v.get<std::string>();
      else if (v.is_number())
        page.cursor = v.dump();
      else
        return true;
      // Not reached for a null or boolean cursor, which passes as absent; an empty string does
      // count as a cursor.
      sawCursor = true;
    } else if (key_ == "reset") {
      page.reset = v.is_boolean() && v.get<bool>();
    } else if (key_ == "more") {
      page.more = v.is_boolean() && v.get<bool>();
    } else if (key_ == "entities" && !v.is_null()) {
      return fail(MALFORMED);
    }
    return true;
  }

  void beginRow() {
    const EntityTable& table = *page.entities.back().table;
    // Every column starts as null, so a field the record leaves out is stored as null.
    row_ = PulledRow{false, std::vector<SqlValue>(table.columns.size(), nullptr)};
    id_.reset();
  }

  bool endRow() {
    if (!id_ || id_->empty()) return fail(NO_ID);
    // Column 0 is written only here, always as text, since setField passes over position 0.
    row_.values[0] = *id_;
    page.entities.back().rows.push_back(std::move(row_));
    return true;
  }

  // Exactly one of the two arguments is set. A field without a column of its own is dropped.
  void setField(std::optional<std::string> textValue, std::optional<SqlValue> other) {
    const auto& pos = positions(*page.entities.back().table);
    const auto it = pos.find(key_);
    if (it == pos.end() || it->second == 0) return;
    if (textValue)
      row_.values[it->second] = std::move(*textValue);
    else
      row_.values[it->second] = std::move(*other);
  }

  At at_ = At::Start;
  At skipFrom_ = At::Start;
  int skipDepth_ = 0;
  std::string key_;
  PulledRow row_;
  std::optional<std::string> id_;
  std::optional<TextWriter> nested_;
  int depth_ = 0;
};

}  // namespace

std::int64_t PulledPage::rows() const {
  std::int64_t n = 0;
  for (const auto& e : entities) n += std::ssize(e.rows);
  return n;
}

PulledPage readPulledPage(std::string_view body) {
  PageSax sax;
  const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &sax);
  if (!parsed) throw std::runtime_error{sax.failure.value_or(UNREADABLE)};
  // Asked only after the whole body is read, because the cursor may come after the entities.
  if (!sax.sawCursor) throw std::runtime_error{NO_CURSOR};
  return std::move(sax.page);
}

}  // namespace kovo
