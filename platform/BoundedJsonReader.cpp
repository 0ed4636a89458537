#include "platform/BoundedJsonReader.h"

#include <vector>

namespace tw {
namespace {

// nlohmann's SAX parser keeps its own state on the heap; this builder does the same for the value,
// and stops the parse at the first container that would go past the limit.
class BoundedBuilder {
 public:
  BoundedBuilder(Json& root, int maxDepth) : root_(root), maxDepth_(static_cast<size_t>(maxDepth)) {}

  bool null() { return add(nullptr) != nullptr; }
  bool boolean(bool value) { return add(value) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return add(value) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return add(value) != nullptr; }
  bool number_float(Json::number_float_t value, const std::string&) { return add(value) != nullptr; }
  bool string(std::string& value) { return add(std::move(value)) != nullptr; }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(std::string& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

  const std::string& error() const { return error_; }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool open(Json container) {
    if (open_.size() >= maxDepth_) {
      tooDeep_ = true;
      error_ = "nested deeper than " + std::to_string(maxDepth_) + " levels";
      return false;
    }
    Json* slot = add(std::move(container));
    if (!slot) return false;
    open_.push_back(slot);
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  // Puts value where the parser is: the root, the open array's end or the open object's last key.
  // The slots of open containers stay valid: a container only grows while it is the innermost one.
  Json* add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_object()) {
      Json& slot = parent[key_];
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }

  Json& root_;
  size_t maxDepth_;
  std::vector<Json*> open_;
  std::string key_;
  std::string error_;
  bool tooDeep_ = false;
};

}  // namespace

BoundedJsonReader::Result BoundedJsonReader::read(std::string_view text, int maxDepth) {
  Result result;
  BoundedBuilder builder(result.value, maxDepth);
  result.ok = Json::sax_parse(text, &builder);
  if (!result.ok) {
    result.tooDeep = builder.tooDeep();
    result.error = builder.error().empty() ? "not JSON" : builder.error();
  }
  return result;
}

}  // namespace tw
