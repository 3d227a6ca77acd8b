/*
 * Loads a YAML file and vets it before a reader sees it, and checks the text of numbers.
 * LoadFileProblem reads the bytes, ParseDocument accepts at most one document, and DocumentCheck
 * walks the tree. Problems come back as return values, with an empty string or nullopt for
 * success; the templates in the header turn them into exceptions.
 */
#include "sim/yaml/YamlRead.h"

#include <cctype>
#include <map>
#include <stdexcept>

#include "sim/common/InputFile.h"

namespace sim::yaml {

std::string NumberProblem(const std::string& text, uint64_t max, uint64_t& value) {
  value = 0;
  // std::stoull would take a sign and leading spaces (and wrap "-5" round);
  // a number here starts with a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') {
    const bool signOrSpace =
        !text.empty() && (text[0] == '+' || text[0] == '-' || std::isspace(static_cast<unsigned char>(text[0])));
    return "\"" + text + "\" is not a number" + (signOrSpace ? " (write it without sign or spaces)" : "");
  }
  size_t used = 0;
  try {
    // Base 0 lets the prefix choose: "10" is 10, "0x10" is 16, "010" is 8. In "08" parsing stops
    // after the 0, so `used` is 1 and the length test below rejects it.
    value = std::stoull(text, &used, 0);
  } catch (const std::out_of_range&) {
    return text + " is above the largest value " + std::to_string(max);
  } catch (const std::exception&) {
    return "\"" + text + "\" is not a number";
  }
  if (used != text.size()) {
    return "\"" + text + "\" is not a number";
  }
  if (value > max) {
    return text + " is above the largest value " + std::to_string(max);
  }
  return "";
}

int LineOf(const YAML::Node& node) {
  if (!node.IsDefined()) {
    return 0;
  }
  // yaml-cpp counts lines from 0 and uses -1 for no position.
  const int line = node.Mark().line;
  return line >= 0 ? line + 1 : 0;
}

namespace {

class DocumentCheck {
 public:
  std::optional<DocumentIssue> Problem(const YAML::Node& node, const std::string& path) {
    // Counts visits, not distinct nodes: a list of 10 scalars reached from 5 places adds 5 * 11 =
    // 55. Nested aliases that multiply are therefore stopped early.
    if (++nodes_ > kMaxDocumentNodes) {
      return DocumentIssue{LineOf(node), "the document expands to more than " + std::to_string(kMaxDocumentNodes) +
                                             " values (through its aliases)"};
    }
    if (node.IsSequence()) {
      for (size_t i = 0; i < node.size(); i++) {
        if (auto issue = Problem(node[i], path + "[" + std::to_string(i) + "]")) {
          return issue;
        }
      }
    } else if (node.IsMap()) {
      // One map per mapping, so the same key may appear in different mappings.
      std::map<std::string, int> seen;
      for (const auto& entry : node) {
        if (!entry.first.IsScalar()) {
          return DocumentIssue{LineOf(entry.first), (path.empty() ? "" : path + ": ") + "a key must be a name"};
        }
        const std::string key = entry.first.Scalar();
        const std::string keyPath = path.empty() ? key : path + "." + key;
        // A failed emplace leaves the earlier entry in place, which supplies the first line for
        // the message.
        if (auto [first, added] = seen.emplace(key, LineOf(entry.first)); !added) {
          return DocumentIssue{LineOf(entry.first),
                               keyPath + ": given twice (first at line " + std::to_string(first->second) + ")"};
        }
        if (auto issue = Problem(entry.second, keyPath)) {
          return issue;
        }
      }
    }
    return std::nullopt;
  }

 private:
  uint64_t nodes_ = 0;
};

}  // namespace

std::optional<DocumentIssue> DocumentProblem(const YAML::Node& document, const std::string& root) {
  return DocumentCheck().Problem(document, root);
}

namespace {

// The one document in `text` (null for none), or what is wrong with the text.
std::optional<DocumentIssue> ParseDocument(const std::string& text, YAML::Node& document) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(text);
  } catch (const YAML::Exception& error) {
    // A mark without a position has line -1, which becomes 0, and Describe then prints no line.
    return DocumentIssue{error.mark.line + 1, "not valid YAML: " + error.msg};
  }
  if (documents.size() > 1) {
    return DocumentIssue{LineOf(documents[1]), "a second YAML document starts here; a file holds one"};
  }
  // Empty text gives a null node, which passes here; it is left to the reader to report the
  // mapping as missing.
  document = documents.empty() ? YAML::Node() : documents[0];
  return DocumentProblem(document);
}

}  // namespace

std::string Describe(const std::string& source, const DocumentIssue& issue) {
  return source + (issue.line > 0 ? ":" + std::to_string(issue.line) : std::string()) + ": " + issue.text;
}

std::string LoadFileProblem(const std::string& path, YAML::Node& document) {
  std::vector<uint8_t> bytes;
  if (std::string problem = ReadInputFile(path, kMaxYamlFileBytes, "a YAML file", bytes); !problem.empty()) {
    return problem;
  }
  if (const auto issue = ParseDocument(std::string(bytes.begin(), bytes.end()), document)) {
    return Describe(path, *issue);
  }
  return "";
}

}  // namespace sim::yaml
