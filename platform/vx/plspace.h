// Property lists: ordered text pairs (query parameters, form fields).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PLSpace {
    std::vector<std::pair<std::string, std::string>> items;

    void add(std::string key, std::string value) {
        items.emplace_back(std::move(key), std::move(value));
    }
    // Replaces the first value of key, or adds it.
    void set(std::string_view key, std::string value);
    size_t size() const { return items.size(); }
};

// Adds the pairs of "a=1&b=x+y%21" with percent-decoding ('+' is a blank).
// A name without '=' gets an empty value; empty names are dropped.
void plParseQuery(PLSpace* pl, std::string_view query);

// The first value of key, or null when absent.
const char* plGetVal(const PLSpace* pl, std::string_view key);
// The value as an unsigned number (decimal, or hex with 0x), 0 when absent or not a number.
uint32_t pls2u(const PLSpace* pl, std::string_view key);
uint64_t pls2Lu(const PLSpace* pl, std::string_view key);
