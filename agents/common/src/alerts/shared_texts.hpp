#pragma once
// An immutable list of texts that copies share: copying it copies a pointer. A
// news context's keywords go to every shown row of its symbol; shared, they are
// held once however many rows show them, and freed with the last of those rows.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "json/traits.hpp"

namespace quorvane_common::alerts {

class SharedTexts {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  SharedTexts() = default;
  // Takes the texts over; an empty list holds no storage.
  SharedTexts(std::vector<std::string> texts)
      : texts_(texts.empty() ? nullptr : std::make_shared<const std::vector<std::string>>(std::move(texts))) {}
  SharedTexts(std::initializer_list<std::string> texts) : SharedTexts(std::vector<std::string>(texts)) {}

  const std::vector<std::string>& texts() const { return texts_ ? *texts_ : none(); }
  const_iterator begin() const { return texts().begin(); }
  const_iterator end() const { return texts().end(); }
  std::size_t size() const { return texts().size(); }
  bool empty() const { return !texts_; }
  const std::string& operator[](std::size_t i) const { return (*texts_)[i]; }

  // Whether both refer to the same storage (two empty lists hold none).
  bool shares_storage_with(const SharedTexts& other) const { return texts_ && texts_ == other.texts_; }

  friend bool operator==(const SharedTexts& a, const SharedTexts& b) {
    return a.texts_ == b.texts_ || a.texts() == b.texts();
  }
  friend bool operator==(const SharedTexts& a, const std::vector<std::string>& b) { return a.texts() == b; }

 private:
  static const std::vector<std::string>& none() {
    static const std::vector<std::string> empty;
    return empty;
  }

  std::shared_ptr<const std::vector<std::string>> texts_;
};

}  // namespace quorvane_common::alerts

// Shared texts travel as a plain list of strings.
template <>
struct quorvane_common::json::Surrogate<quorvane_common::alerts::SharedTexts> {
  using type = std::vector<std::string>;
  static alerts::SharedTexts from(type&& texts) { return alerts::SharedTexts(std::move(texts)); }
  static const type& to(const alerts::SharedTexts& texts) { return texts.texts(); }
};
