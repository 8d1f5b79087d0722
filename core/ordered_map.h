#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace core {

// A small insertion-ordered map. Profiles and keyword maps are short and their order is part of
// their meaning (the listener walks keywords in profile order), so a vector of pairs serves best.
template <typename V>
class OrderedMap {
  public:
    using value_type = std::pair<std::string, V>;
    using const_iterator = typename std::vector<value_type>::const_iterator;
    using iterator = typename std::vector<value_type>::iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items)
            set(item.first, item.second);
    }

    // Inserts at the end, or replaces the value of an existing key in its place.
    void set(const std::string& key, V value) {
        if (auto it = find(key); it != items_.end()) {
            it->second = std::move(value);
        } else {
            items_.emplace_back(key, std::move(value));
        }
    }

    // Adds a key the caller knows is not there yet, in constant time.
    void append(const std::string& key, V value) { items_.emplace_back(key, std::move(value)); }

    // Removes every entry for which pred(key, value) holds, keeping the order of the rest.
    template <typename Pred>
    void remove_if(Pred pred) {
        items_.erase(
            std::remove_if(items_.begin(), items_.end(),
                           [&](const value_type& item) { return pred(item.first, item.second); }),
            items_.end());
    }

    bool erase(const std::string& key) {
        auto it = find(key);
        if (it == items_.end())
            return false;
        items_.erase(it);
        return true;
    }

    iterator find(const std::string& key) {
        return std::find_if(items_.begin(), items_.end(),
                            [&](const value_type& item) { return item.first == key; });
    }
    const_iterator find(const std::string& key) const {
        return std::find_if(items_.begin(), items_.end(),
                            [&](const value_type& item) { return item.first == key; });
    }
    bool contains(const std::string& key) const { return find(key) != items_.end(); }
    const V* get(const std::string& key) const {
        auto it = find(key);
        return it == items_.end() ? nullptr : &it->second;
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(items_.size());
        for (const auto& item : items_)
            out.push_back(item.first);
        return out;
    }

    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const value_type& front() const { return items_.front(); }

    bool operator==(const OrderedMap&) const = default;

  private:
    std::vector<value_type> items_;
};

// Keyword (lower case, possibly several words) -> command text, in profile order.
using KeywordMap = OrderedMap<std::string>;
// Profile name -> keyword map, in file order.
using ProfileSet = OrderedMap<KeywordMap>;

}  // namespace core
