// What the simulator's YAML readers (scenarios, VBT descriptions, monitors)
// share: loading a file, the checks every document passes (one document, no
// key given twice), numbers as the descriptions write them, and Field, a node
// with its key path through which a reader asks for what it expects, so that
// every error names the file, the line and the key in the tool's own words
// and no yaml-cpp message ever reaches the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace sim::yaml {

// The largest YAML file a reader takes. No description comes near it; a
// larger file is a mistake (a disk image given as a scenario).
inline constexpr uint64_t kMaxYamlFileBytes = 16u << 20;
// The most nodes a document may expand to through its aliases.
inline constexpr uint64_t kMaxDocumentNodes = 1000000;

// What is wrong with `text` as a number of at most `max` (decimal, 0x
// hexadecimal or 0 octal; no sign, no spaces, nothing after it), or "" when
// it is one; `value` then holds it.
std::string NumberProblem(const std::string& text, uint64_t max, uint64_t& value);

// The line (1-based) of a node, or 0 when it has none (a key that is absent).
int LineOf(const YAML::Node& node);

// What is wrong with a document, and where (line 0: nowhere in particular).
struct DocumentIssue {
  int line = 0;
  std::string text;  // "<key path>: <problem>" or "<problem>"
};

// Nothing when the document is fit to read, else the first key given twice in
// a mapping, a key that is not a name, or a document that expands beyond
// kMaxDocumentNodes. Key paths start at `root` (the name of the document's
// node, "" for a whole file).
std::optional<DocumentIssue> DocumentProblem(const YAML::Node& document, const std::string& root = "");

// "<source>:<line>: <text>" (no line when it is 0).
std::string Describe(const std::string& source, const DocumentIssue& issue);

// The document in `path`: a regular file of at most kMaxYamlFileBytes holding
// one YAML document that passes DocumentProblem. Anything else gives a
// message naming the file (and the line where there is one).
std::string LoadFileProblem(const std::string& path, YAML::Node& document);
template <typename Error>
YAML::Node LoadFile(const std::string& path) {
  YAML::Node document;
  if (const std::string problem = LoadFileProblem(path, document); !problem.empty()) {
    throw Error(problem);
  }
  return document;
}

// A document given in memory (read from a file the caller names `source`):
// throws Error with the source and line of what DocumentProblem finds.
template <typename Error>
void CheckDocument(const YAML::Node& document, const std::string& source, const std::string& root = "") {
  if (const std::optional<DocumentIssue> issue = DocumentProblem(document, root)) {
    throw Error(Describe(source, *issue));
  }
}

// A node of a document with its key path ("vbt.panels[0].timing") and the
// name of its file. Every question a reader asks either gets the kind of
// value it expects or throws Error("<file>:<line>: <key path>: <problem>");
// an absent key reports the line of the mapping it is missing from.
template <typename Error>
class Field {
 public:
  Field(YAML::Node node, std::string path, const std::string& source, int line = 0)
      : node_(std::move(node)), path_(std::move(path)), source_(&source) {
    line_ = node_.IsDefined() ? LineOf(node_) : line;
  }

  [[noreturn]] void Fail(const std::string& problem) const {
    throw Error(*source_ + (line_ > 0 ? ":" + std::to_string(line_) : std::string()) + ": " + path_ + ": " + problem);
  }

  const YAML::Node& Node() const { return node_; }
  const std::string& Path() const { return path_; }
  const std::string& Source() const { return *source_; }
  bool IsMap() const { return node_.IsDefined() && node_.IsMap(); }
  bool IsSequence() const { return node_.IsDefined() && node_.IsSequence(); }
  bool IsScalar() const { return node_.IsDefined() && node_.IsScalar(); }
  // Present and not null (`key:` with no value counts as absent).
  bool IsGiven() const { return node_.IsDefined() && !node_.IsNull(); }

  // A mapping whose keys are all among `allowed`.
  void ExpectMap(std::initializer_list<const char*> allowed) const {
    if (!IsMap()) {
      Fail(IsGiven() ? "expected a mapping" : "missing (a mapping)");
    }
    for (const auto& entry : node_) {
      if (!entry.first.IsScalar()) {
        Field(entry.first, path_, *source_, line_).Fail("a key must be a name");
      }
      const std::string key = entry.first.Scalar();
      bool known = false;
      for (const char* name : allowed) {
        known |= key == name;
      }
      if (!known) {
        Field(entry.first, path_ + "." + key, *source_, line_).Fail("unknown key");
      }
    }
  }

  bool Has(const char* key) const { return IsMap() && node_[key].IsDefined(); }
  // The value at `key` of a mapping (absent: a Field that reports itself missing).
  Field operator[](const char* key) const {
    if (!IsMap()) {
      Fail("expected a mapping");
    }
    return Field(node_[key], path_ + "." + key, *source_, line_);
  }

  std::vector<Field> Sequence() const {
    if (!IsSequence()) {
      Fail(IsGiven() ? "expected a list" : "missing (a list)");
    }
    std::vector<Field> items;
    for (size_t i = 0; i < node_.size(); i++) {
      items.emplace_back(node_[i], path_ + "[" + std::to_string(i) + "]", *source_, line_);
    }
    return items;
  }

  // The entries of a mapping, each with its key's text.
  std::vector<std::pair<std::string, Field>> Entries() const {
    if (!IsMap()) {
      Fail(IsGiven() ? "expected a mapping" : "missing (a mapping)");
    }
    std::vector<std::pair<std::string, Field>> entries;
    for (const auto& entry : node_) {
      const std::string key = entry.first.Scalar();
      entries.emplace_back(key, Field(entry.second, path_ + "." + key, *source_, LineOf(entry.first)));
    }
    return entries;
  }

  std::string Text() const {
    if (!IsScalar()) {
      Fail(IsGiven() ? "expected a single value" : "missing (a value)");
    }
    return node_.Scalar();
  }

  uint64_t Number(uint64_t max) const {
    uint64_t value = 0;
    const std::string problem = NumberProblem(Text(), max, value);
    if (!problem.empty()) {
      Fail(problem);
    }
    return value;
  }

  bool Flag() const {
    const std::string text = Text();
    if (text == "true" || text == "yes" || text == "on") {
      return true;
    }
    if (text == "false" || text == "no" || text == "off") {
      return false;
    }
    Fail("\"" + text + "\" is not true or false");
  }

  // A name from `names`, or a number up to max.
  uint64_t NameOrNumber(const std::map<std::string, uint64_t>& names, uint64_t max) const {
    const std::string text = Text();
    if (auto it = names.find(text); it != names.end()) {
      return it->second;
    }
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
      return Number(max);
    }
    std::string known;
    for (const auto& [name, value] : names) {
      known += (known.empty() ? "" : ", ") + name;
    }
    Fail("\"" + text + "\" is not a number nor one of " + known);
  }

 private:
  YAML::Node node_;
  std::string path_;
  const std::string* source_;
  int line_ = 0;
};

// Reads the number at `key` into `out` when the key is present (at most
// `max`, by default the largest value of T).
template <typename Error, typename T>
void ReadNumber(const Field<Error>& map, const char* key, T& out, uint64_t max = std::numeric_limits<T>::max()) {
  if (map.Has(key)) {
    out = static_cast<T>(map[key].Number(max));
  }
}

}  // namespace sim::yaml
