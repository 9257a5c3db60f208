// Reads the WPT conformance JSON files, which nlohmann-json cannot read as they are.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace url_test {

// Replaces each lone-surrogate escape (\uD800-\uDFFF without its partner) inside JSON string
// literals with \uFFFD. This is how a UTF-16 string with a lone surrogate reads once converted to
// UTF-8 (the Encoding Standard's UTF-8 encoder, which JavaScript's URL uses, does the same);
// nlohmann-json rejects such escapes otherwise.
std::string replace_lone_surrogates(std::string_view json_text);

// Loads ZOQ_URL_CONFORMANCE_DIR/<name> through replace_lone_surrogates().
nlohmann::json load_conformance(std::string_view name);

}  // namespace url_test
