#include "app/import/ignore_rules.h"

#include <algorithm>
#include <cstddef>

#include "library/utf8.h"

namespace mivo::app {
namespace {

using Op = GlobStep::Op;

// The code points of `text`; a byte that starts no UTF-8 sequence stands
// for itself above the last code point, so that it matches only itself.
std::u32string codePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> c = nextCodePoint(text, at);
    out += c ? *c : char32_t{0x110000} + static_cast<unsigned char>(text[start]);
  }
  return out;
}

GlobStep step(Op op, char32_t c = 0) {
  GlobStep s;
  s.op = op;
  s.c = c;
  return s;
}

// The set that starts at `p[at]`, just after its "[", with `at` moved past
// its "]"; nullopt when no "]" closes it, and the "[" is then plain.
std::optional<GlobStep> setAt(std::u32string_view p, std::size_t& at) {
  GlobStep set = step(Op::set);
  std::size_t i = at;
  if (i < p.size() && (p[i] == U'!' || p[i] == U'^')) set.negated = true, ++i;
  // A "]" first is a member, not the end.
  for (bool first = true; i < p.size() && (first || p[i] != U']'); first = false) {
    auto member = [&] {
      if (p[i] == U'\\' && i + 1 < p.size()) ++i;
      return p[i++];
    };
    const char32_t low = member();
    char32_t high = low;
    if (i + 1 < p.size() && p[i] == U'-' && p[i + 1] != U']') {
      ++i;
      high = member();
    }
    set.ranges += low;
    set.ranges += high;
  }
  if (i >= p.size()) return std::nullopt;
  at = i + 1;
  return set;
}

// The steps of a pattern, its leading "/", trailing "/" and "!" taken off.
std::vector<GlobStep> compile(std::u32string_view p) {
  std::vector<GlobStep> steps;
  for (std::size_t i = 0; i < p.size();) {
    const char32_t c = p[i];
    if (c == U'\\') {
      steps.push_back(step(Op::literal, i + 1 < p.size() ? p[i + 1] : c));
      i += 2;
    } else if (c == U'*') {
      std::size_t end = i;
      while (end < p.size() && p[end] == U'*') ++end;
      const bool wholePart =
          end - i >= 2 && (i == 0 || p[i - 1] == U'/') && (end == p.size() || p[end] == U'/');
      if (!wholePart) {
        steps.push_back(step(Op::star));
      } else if (end == p.size()) {
        steps.push_back(step(Op::anyPath));
      } else {
        steps.insert(steps.end(), {step(Op::orSkip3), step(Op::anyPath), step(Op::literal, U'/')});
        ++end;
      }
      i = end;
    } else if (c == U'?') {
      steps.push_back(step(Op::any));
      ++i;
    } else if (std::size_t at = i + 1; c == U'[') {
      if (std::optional<GlobStep> set = setAt(p, at)) {
        steps.push_back(std::move(*set));
        i = at;
      } else {
        steps.push_back(step(Op::literal, c));
        ++i;
      }
    } else {
      steps.push_back(step(Op::literal, c));
      ++i;
    }
  }
  return steps;
}

bool inSet(const GlobStep& set, char32_t c) {
  bool in = false;
  for (std::size_t i = 0; i + 1 < set.ranges.size() && !in; i += 2)
    in = set.ranges[i] <= c && c <= set.ranges[i + 1];
  return in != set.negated;
}

// Whether `steps` match the whole of `text`: every state the pattern can be
// in is carried along the text at once.
bool matches(const std::vector<GlobStep>& steps, std::u32string_view text) {
  const std::size_t end = steps.size();
  // Kept from one match to the next: a walk asks of every entry.
  thread_local std::vector<char> now, next;
  thread_local std::vector<std::size_t> pending;
  now.assign(end + 1, 0);
  next.assign(end + 1, 0);
  pending.clear();
  // Enters state `from` and those reached from it by matching nothing.
  const auto enter = [&](std::vector<char>& states, std::size_t from) {
    pending.push_back(from);
    while (!pending.empty()) {
      const std::size_t i = pending.back();
      pending.pop_back();
      if (states[i]) continue;
      states[i] = 1;
      if (i == end) continue;
      const Op op = steps[i].op;
      if (op == Op::star || op == Op::anyPath || op == Op::orSkip3) pending.push_back(i + 1);
      if (op == Op::orSkip3) pending.push_back(std::min(i + 3, end));
    }
  };
  enter(now, 0);
  for (const char32_t c : text) {
    std::fill(next.begin(), next.end(), 0);
    bool alive = false;
    for (std::size_t i = 0; i < end; ++i) {
      if (!now[i]) continue;
      const GlobStep& s = steps[i];
      std::optional<std::size_t> to;
      switch (s.op) {
        case Op::literal:
          if (c == s.c) to = i + 1;
          break;
        case Op::any:
          if (c != U'/') to = i + 1;
          break;
        case Op::set:
          if (c != U'/' && inSet(s, c)) to = i + 1;
          break;
        case Op::star:
          if (c != U'/') to = i;
          break;
        case Op::anyPath: to = i; break;
        case Op::orSkip3: break;
      }
      if (to) enter(next, *to), alive = true;
    }
    if (!alive) return false;
    now.swap(next);
  }
  return now[end] != 0;
}

bool matches(const IgnoreRule& rule, std::string_view path, const std::u32string& decoded,
             bool isFolder) {
  if (rule.foldersOnly && !isFolder) return false;
  // A folder is matched by its own prefix with a "/" too ("Templates/").
  if (rule.steps.empty())
    return path.starts_with(rule.prefix) ||
           (isFolder && rule.prefix.size() == path.size() + 1 && rule.prefix.ends_with('/') &&
            rule.prefix.starts_with(path));
  if (!rule.nameOnly) return matches(rule.steps, decoded);
  const std::size_t slash = decoded.find_last_of(U'/');
  return matches(rule.steps, std::u32string_view(decoded).substr(
                                 slash == std::u32string::npos ? 0 : slash + 1));
}

}  // namespace

std::optional<IgnoreRule> ignorePattern(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Trailing spaces go, but for one escaped.
  while (line.ends_with(' ')) {
    std::size_t slashes = 0;
    while (slashes + 1 < line.size() && line[line.size() - 2 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  if (line.empty() || line.front() == '#') return std::nullopt;
  IgnoreRule rule;
  if (line.front() == '!') {
    rule.negated = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    rule.foldersOnly = true;
    line.remove_suffix(1);
  }
  // Without a "/", a pattern matches a name at any depth.
  rule.nameOnly = line.find('/') == std::string_view::npos;
  if (line.starts_with('/')) line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  rule.steps = compile(codePoints(line));
  return rule;
}

void addIgnoreLines(IgnoreRules& rules, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (std::optional<IgnoreRule> rule = ignorePattern(text.substr(0, end)))
      rules.rules.push_back(std::move(*rule));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

IgnoreRule ignorePrefix(std::string_view prefix) {
  while (prefix.starts_with('/')) prefix.remove_prefix(1);
  IgnoreRule rule;
  rule.prefix = prefix;
  return rule;
}

bool ignores(const IgnoreRules& rules, std::string_view path, bool isFolder) {
  if (rules.rules.empty()) return false;
  const std::u32string decoded = codePoints(path);
  for (auto rule = rules.rules.rbegin(); rule != rules.rules.rend(); ++rule)
    if (matches(*rule, path, decoded, isFolder)) return !rule->negated;
  return false;
}

bool ignoresWithin(const IgnoreRules& rules, std::string_view path, bool isFolder) {
  if (rules.rules.empty()) return false;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1))
    if (ignores(rules, path.substr(0, slash), true)) return true;
  return ignores(rules, path, isFolder);
}

}  // namespace mivo::app
