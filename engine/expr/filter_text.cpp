// Reading filter text: a tokenizer and a recursive-descent parser, one
// function per precedence level, which apply the producer rules as they
// build the tree that filter_blob_writer.cpp writes.
#include "expr/filter_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/allocation_failure.h"
#include "expr/case_tables.h"
#include "expr/expression.h"
#include "expr/expression_format.h"
#include "expr/filter_tree.h"

namespace ds {

namespace {

// Parentheses and NOTs nest at most this deep; the whole tree, operator
// chains included, at most as deep as the engine compiles.
constexpr int kMaxNesting = 200;
// 65535 / 10 gives 6553 nodes, ten bytes being a node header and a single operand.
constexpr size_t kMaxNodes = 0xFFFF / (kNodeHeaderSize + 2);

enum class Token { kEnd, kName, kString, kNumber, kSymbol, kKeyword };

// A default-made lexeme is already the end token, which Next relies on when the text runs out.
struct Lexeme {
  Token token = Token::kEnd;
  std::string text;     // a name or string's characters, a symbol, an upper-case keyword
  size_t position = 0;  // 1-based
};

bool IsNameStart(unsigned char c) { return std::isalpha(c) != 0 || c == '_' || c >= 0x80; }
// The dot counts as a name character, so a path such as a.b.c arrives as one token and is split
// later, in FieldNode.
bool IsNameChar(unsigned char c) { return IsNameStart(c) || std::isdigit(c) != 0 || c == '.'; }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(UpperCase1251(static_cast<uint8_t>(c)));
  return out;
}

bool IsKeyword(const std::string& upper) {
  static const char* const kKeywords[] = {"AND", "OR", "NOT", "LIKE", "IN", "IS", "NULL", "TRUE", "FALSE"};
  for (const char* keyword : kKeywords) {
    if (upper == keyword) return true;
  }
  return false;
}

// Thrown by both the lexer and the parser, and turned into the caller's FilterTextError in
// TranslateFilterText.
struct ParseError {
  size_t position;
  std::string message;
};

// Hands out one token per call and keeps only a view, so the text must outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Lexeme Next() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
    Lexeme lexeme;
    lexeme.position = at_ + 1;
    // The position does not move here, so further calls at the end keep returning the end token.
    if (at_ >= text_.size()) return lexeme;
    const unsigned char c = static_cast<unsigned char>(text_[at_]);
    if (c == '\'') return String(lexeme);
    if (std::isdigit(c) != 0 ||
        (c == '.' && at_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_ + 1])) != 0)) {
      return Number(lexeme);
    }
    // Brackets take everything up to the first ']', spaces included, and skip the keyword test, so
    // [Order] [In] gives two names and [In] can name a field.
    if (c == '[') {
      const size_t close = text_.find(']', at_ + 1);
      if (close == std::string_view::npos) throw ParseError{lexeme.position, "']' expected after a bracketed name"};
      lexeme.token = Token::kName;
      lexeme.text = std::string(text_.substr(at_ + 1, close - at_ - 1));
      at_ = close + 1;
      if (lexeme.text.empty()) throw ParseError{lexeme.position, "empty field name"};
      return lexeme;
    }
    if (IsNameStart(c)) {
      const size_t start = at_;
      while (at_ < text_.size() && IsNameChar(static_cast<unsigned char>(text_[at_]))) ++at_;
      lexeme.text = std::string(text_.substr(start, at_ - start));
      const std::string upper = Upper(lexeme.text);
      if (IsKeyword(upper)) {
        lexeme.token = Token::kKeyword;
        lexeme.text = upper;
      } else {
        lexeme.token = Token::kName;
      }
      return lexeme;
    }
    // Two-character symbols must stay ahead of their one-character prefixes; with "<" first, "<="
    // would be read as "<" followed by "=".
    static const char* const kSymbols[] = {"<>", "<=", ">=", "=", "<", ">", "+", "-", "*", "/", "(", ")", ","};
    for (const char* symbol : kSymbols) {
      if (text_.substr(at_).starts_with(symbol)) {
        lexeme.token = Token::kSymbol;
        lexeme.text = std::string(symbol);
        at_ += std::strlen(symbol);
        return lexeme;
      }
    }
    throw ParseError{lexeme.position, std::string("unexpected character '") + static_cast<char>(c) + "'"};
  }

 private:
  // Starts on the opening quote. A doubled quote adds one quote and reading goes on, so 'it''s'
  // yields it's; a single one ends the constant.
  Lexeme String(Lexeme lexeme) {
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) throw ParseError{lexeme.position, "unterminated string constant"};
      const char c = text_[at_++];
      if (c == '\'') {
        if (at_ < text_.size() && text_[at_] == '\'') {
          lexeme.text.push_back('\'');
          ++at_;
          continue;
        }
        break;
      }
      // at_ has already moved past the character, which makes it that character's 1-based
      // position.
      if (c == '\0') throw ParseError{at_, "NUL character in a string constant"};
      lexeme.text.push_back(c);
    }
    lexeme.token = Token::kString;
    return lexeme;
  }

  Lexeme Number(Lexeme lexeme) {
    const size_t start = at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
    }
    // The exponent is taken only if a digit follows the e and its optional sign. Otherwise at_
    // stays on the e, and the check below rejects text such as 1e or 12abc instead of splitting it
    // into a number and a name.
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      size_t exponent = at_ + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      if (exponent < text_.size() && std::isdigit(static_cast<unsigned char>(text_[exponent])) != 0) {
        at_ = exponent;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
      }
    }
    if (at_ < text_.size() && IsNameStart(static_cast<unsigned char>(text_[at_]))) {
      throw ParseError{lexeme.position, "malformed number"};
    }
    lexeme.token = Token::kNumber;
    lexeme.text = std::string(text_.substr(start, at_ - start));
    return lexeme;
  }

  std::string_view text_;
  size_t at_ = 0;
};

using Node = std::unique_ptr<FilterNode>;

bool IsConstant(const FilterNode& node) { return node.nodeClass == NODE_CONST; }
bool IsField(const FilterNode& node) { return node.nodeClass == NODE_FIELD; }
bool IsStringConstant(const FilterNode& node) { return IsConstant(node) && node.constType == FT_STRING; }

// Nodes on the tree's longest path, counted without recursion.
uint32_t TreeHeight(const FilterNode& root) {
  uint32_t height = 0;
  std::vector<std::pair<const FilterNode*, uint32_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    height = std::max(height, level);
    // Children go one level below their parent, so A = 1 has height 2 and A = 1 OR B = 2 has
    // height 3.
    for (const auto& child : node->children) stack.emplace_back(child.get(), level + 1);
  }
  return height;
}

// Recursive descent with one token of lookahead in current_. A parsing method starts with current_
// on its first token and leaves it on the first token it did not use.
class Parser {
 public:
  Parser(std::string_view text, uint32_t options, std::span<const FieldDescriptor> fields)
      : lexer_(text), options_(options), fields_(fields) {
    Advance();
  }

  Node Filter() {
    // The root is a condition too, so a filter consisting of just a boolean field is completed
    // here.
    Node root = Condition(Or());
    if (current_.token != Token::kEnd) Fail("end of text expected");
    // A long chain such as a or b or c ... nests one level per operator.
    if (TreeHeight(*root) > kMaxExpressionDepth) Fail("expression nested too deeply");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& message) const { throw ParseError{current_.position, message}; }

  void Advance() { current_ = lexer_.Next(); }

  bool AtKeyword(const char* keyword) const { return current_.token == Token::kKeyword && current_.text == keyword; }
  bool AtSymbol(const char* symbol) const { return current_.token == Token::kSymbol && current_.text == symbol; }

  void Expect(const char* symbol) {
    if (!AtSymbol(symbol)) Fail(std::string("'") + symbol + "' expected");
    Advance();
  }

  // Every node takes at least 10 bytes of a blob that 16-bit offsets bound;
  // counting them keeps the tree (and the recursion over it) that small.
  Node Make(uint32_t nodeClass, uint32_t op) {
    // Counts nodes made in the whole parse. List elements and literals are not counted, so
    // WriteFilterBlob can still find the result too large.
    if (++nodes_ > kMaxNodes) Fail("filter text too long");
    Node node = std::make_unique<FilterNode>();
    node->nodeClass = nodeClass;
    node->op = op;
    return node;
  }

  Node Binary(uint32_t nodeClass, uint32_t op, Node left, Node right) {
    Node node = Make(nodeClass, op);
    node->children.push_back(std::move(left));
    node->children.push_back(std::move(right));
    return node;
  }

  Node BooleanConstant(bool value) {
    Node node = Make(NODE_CONST, OP_CONST);
    node->constType = FT_BOOL16;
    // The explicit length 2 is needed: built from the bare literal, the string would stop at the
    // first zero byte and hold one byte for true and none for false.
    node->text = std::string(value ? "\x01\x00" : "\x00\x00", 2);
    return node;
  }

  // A boolean field standing alone as a condition means field <> false.
  Node Condition(Node node) {
    if (!node->booleanField) return node;
    return Binary(NODE_BINARY, OP_NE, std::move(node), BooleanConstant(false));
  }

  // Holds one level of depth_ for the life of a scope, so that every return path and exception
  // gives it back. Factor takes a level even for a plain operand, so 199 parentheses around a name
  // pass and 200 fail.
  struct Nesting {
    explicit Nesting(Parser* parser) : parser_(parser) {
      if (++parser_->depth_ > kMaxNesting) parser_->Fail("expression nested too deeply");
    }
    ~Nesting() { --parser_->depth_; }
    Parser* parser_;
  };

  // Completes its operands as conditions only once an OR is seen. A lone operand passes through
  // unchanged, so (Active) = TRUE still compares the field itself.
  Node Or() {
    Node left = And();
    while (AtKeyword("OR")) {
      Advance();
      // Only the right operand reads tokens, so the order in which the arguments are evaluated
      // does not affect the tree. Growing on the left makes a OR b OR c into (a OR b) OR c.
      left = Binary(NODE_BINARY, OP_OR, Condition(std::move(left)), Condition(And()));
    }
    return left;
  }

  Node And() {
    Node left = Not();
    while (AtKeyword("AND")) {
      Advance();
      left = Binary(NODE_BINARY, OP_AND, Condition(std::move(left)), Condition(Not()));
    }
    return left;
  }

  // NOT stands above the comparisons, so NOT A = 1 means NOT (A = 1). It calls itself for NOT NOT
  // A, and the nesting guard bounds that recursion.
  Node Not() {
    if (!AtKeyword("NOT")) return Predicate();
    Nesting nesting(this);
    Advance();
    Node node = Make(NODE_UNARY, OP_NOT);
    node->children.push_back(Condition(Not()));
    return node;
  }

  // Returns 0 for a symbol that is not a comparison; no operator has that value.
  static uint32_t ComparisonOp(const std::string& symbol) {
    if (symbol == "=") return OP_EQ;
    if (symbol == "<>") return OP_NE;
    if (symbol == ">") return OP_GT;
    if (symbol == "<") return OP_LT;
    if (symbol == ">=") return OP_GE;
    if (symbol == "<=") return OP_LE;
    return 0;
  }

  // Loops instead of stopping after one comparison, so A = B = C groups as (A = B) = C.
  Node Predicate() {
    Node left = Additive();
    for (;;) {
      const uint32_t op = current_.token == Token::kSymbol ? ComparisonOp(current_.text) : 0;
      if (op != 0) {
        Advance();
        // NULL has to be caught before Additive is called, because Factor refuses it as an
        // operand; for the same reason NULL = A is an error.
        if (AtKeyword("NULL")) {
          if (op != OP_EQ && op != OP_NE) Fail("NULL can only be compared with = or <>");
          Advance();
          left = NullTest(op == OP_EQ ? OP_ISNULL : OP_NOTNULL, std::move(left));
        } else {
          left = Comparison(op, std::move(left), Additive());
        }
      } else if (AtKeyword("LIKE")) {
        Advance();
        left = Comparison(OP_LIKE, std::move(left), Additive());
      } else if (AtKeyword("IN")) {
        Advance();
        left = In(std::move(left));
      } else if (AtKeyword("IS")) {
        Advance();
        bool negated = false;
        if (AtKeyword("NOT")) {
          negated = true;
          Advance();
        }
        if (!AtKeyword("NULL")) Fail("NULL expected");
        Advance();
        left = NullTest(negated ? OP_NOTNULL : OP_ISNULL, std::move(left));
      } else {
        return left;
      }
    }
  }

  Node NullTest(uint32_t op, Node operand) {
    Node node = Make(NODE_UNARY, op);
    node->children.push_back(std::move(operand));
    return node;
  }

  // Gives the operator for exchanged operands, not its negation: 5 < A becomes A > 5. Equality and
  // inequality read the same both ways and stay as they are.
  static uint32_t Mirrored(uint32_t op) {
    switch (op) {
      case OP_GT:
        return OP_LT;
      case OP_LT:
        return OP_GT;
      case OP_GE:
        return OP_LE;
      case OP_LE:
        return OP_GE;
      default:
        return op;
    }
  }

  Node Comparison(uint32_t op, Node left, Node right) {
    // LIKE is left alone because its two sides have different roles. The swap comes before the
    // string test below, so 'ab*' = NAME gets the same partial comparison as NAME = 'ab*'.
    if (op != OP_LIKE && IsConstant(*left) && IsField(*right)) {
      std::swap(left, right);
      op = Mirrored(op);
    }
    if ((op == OP_EQ || op == OP_NE || op == OP_LIKE) && IsField(*left) && IsStringConstant(*right)) {
      // The constant's text without its NUL; a trailing * asks for a
      // comparison of the leading characters only.
      std::string& text = right->text;
      const size_t chars = text.size() - 1;
      uint16_t partial = 0;
      // For 'ab*' chars is 3; erasing the star leaves "ab" with its NUL, and partial becomes 2. A
      // lone '*' is too short and stays an ordinary character.
      if ((options_ & foNoPartialCompare) == 0 && chars >= 2 && text[chars - 1] == '*') {
        text.erase(chars - 1, 1);
        partial = static_cast<uint16_t>(chars - 1);
      }
      const bool caseInsensitive = (options_ & foCaseInsensitive) != 0;
      if (caseInsensitive || partial != 0) {
        Node node = Binary(NODE_COMPARE, op, std::move(left), std::move(right));
        node->caseFlag = caseInsensitive ? 1 : 0;
        node->partialLength = partial;
        return node;
      }
    }
    // Reached also by =, <> and LIKE on a field and a string when neither option applies, so the
    // compare node appears only where it carries a flag or a length.
    return Binary(NODE_BINARY, op, std::move(left), std::move(right));
  }

  // A list element may hold another IN list, so each list counts as one
  // level of nesting, as parentheses do.
  Node In(Node tested) {
    Nesting nesting(this);
    Expect("(");
    // The tested expression becomes child 0 and the elements follow in order, the layout the blob
    // writer expects. At least one element is required, since IN () fails when Or looks for an
    // operand.
    Node node = Make(NODE_BINARY, OP_IN);
    node->children.push_back(std::move(tested));
    for (;;) {
      node->children.push_back(Or());
      if (!AtSymbol(",")) break;
      Advance();
    }
    Expect(")");
    return node;
  }

  Node Additive() {
    Node left = Term();
    while (AtSymbol("+") || AtSymbol("-")) {
      // The operator is read before Advance replaces current_.
      const uint32_t op = current_.text == "+" ? OP_ADD : OP_SUB;
      Advance();
      // Grouping from the left matters for subtraction: 7 - 2 - 1 gives (7 - 2) - 1 = 4, where the
      // other grouping would give 6.
      left = Binary(NODE_BINARY, op, std::move(left), Term());
    }
    return left;
  }

  Node Term() {
    Node left = Factor();
    while (AtSymbol("*") || AtSymbol("/")) {
      const uint32_t op = current_.text == "*" ? OP_MUL : OP_DIV;
      Advance();
      left = Binary(NODE_BINARY, op, std::move(left), Factor());
    }
    return left;
  }

  // Parentheses leave no node of their own; they only let a full Or expression stand as an
  // operand. This is also where recursion through nested parentheses and call arguments is
  // counted.
  Node Factor() {
    Nesting nesting(this);
    if (AtSymbol("(")) {
      Advance();
      Node inner = Or();
      Expect(")");
      return inner;
    }
    if (AtSymbol("-")) {
      // No unary minus: a negative number is a constant.
      Advance();
      // The lexer never produces signed numbers, so A - -5 is read as a subtraction whose right
      // operand comes through here, while -A is refused.
      if (current_.token != Token::kNumber) Fail("a number expected after '-'");
      return NumberConstant(true);
    }
    switch (current_.token) {
      case Token::kNumber:
        return NumberConstant(false);
      case Token::kString:
        return StringConstant();
      case Token::kName:
        return NameOrCall();
      case Token::kKeyword:
        if (current_.text == "TRUE" || current_.text == "FALSE") {
          Node node = BooleanConstant(current_.text == "TRUE");
          Advance();
          return node;
        }
        if (current_.text == "NULL") Fail("NULL can only follow = or <>, or IS");
        Fail("operand expected before " + current_.text);
      case Token::kEnd:
        Fail("operand expected at the end of the text");
      default:
        Fail("operand expected before '" + current_.text + "'");
    }
  }

  Node NumberConstant(bool negative) {
    // The sign is joined before conversion so that -2147483648 stays an int32; converted without
    // it, 2147483648 would be out of range. The text is also copied before Advance overwrites it.
    const std::string text = (negative ? "-" : "") + current_.text;
    Advance();
    Node node = Make(NODE_CONST, OP_CONST);
    const bool integral = text.find_first_of(".eE") == std::string::npos;
    errno = 0;
    const long long whole = integral ? std::strtoll(text.c_str(), nullptr, 10) : 0;
    // An integer outside the int32 range goes on to become a float, as 3000000000 does, and so
    // does anything written with a dot or exponent, such as 5.0. errno catches digits too long
    // even for strtoll.
    if (integral && errno == 0 && whole >= INT32_MIN && whole <= INT32_MAX) {
      const int32_t value = static_cast<int32_t>(whole);
      node->constType = FT_INT32;
      node->text.assign(reinterpret_cast<const char*>(&value), sizeof value);
      return node;
    }
    const double value = std::strtod(text.c_str(), nullptr);
    // Overflow gives infinity, so 1e400 is refused here.
    if (!std::isfinite(value)) Fail("number out of range");
    node->constType = FT_FLOAT;
    node->text.assign(reinterpret_cast<const char*>(&value), sizeof value);
    return node;
  }

  Node StringConstant() {
    Node node = Make(NODE_CONST, OP_CONST);
    node->constType = FT_STRING;
    // A compiled constant holds at most this many characters; a longer one
    // is refused rather than cut, which would change what the filter finds.
    if (current_.text.size() > kMaxStringConstant) {
      Fail("string constant longer than " + std::to_string(kMaxStringConstant) + " characters");
    }
    node->text = current_.text;
    // The NUL is part of the constant's stored length, so the longest constant, 255 characters,
    // takes 256 bytes. Comparison subtracts it again when it looks for a trailing star.
    node->text.push_back('\0');
    Advance();
    return node;
  }

  Node NameOrCall() {
    const std::string name = current_.text;
    Advance();
    // The parenthesis alone decides between a call and a field, so a bracketed name followed by
    // one is also a call.
    if (!AtSymbol("(")) return FieldNode(name);
    Advance();
    Node node = Make(NODE_FUNC, OP_FUNC);
    if (AtSymbol("*")) {
      // count(*) travels as a function named by its whole text.
      if (Upper(name) != "COUNT") Fail("'*' is only allowed in count(*)");
      Advance();
      Expect(")");
      node->text = "COUNT(*)";
      return node;
    }
    // The name is kept as typed and neither it nor the number of arguments is checked here. An
    // empty argument list leaves the node without children.
    node->text = name;
    if (AtSymbol(")")) {
      Advance();
      return node;
    }
    for (;;) {
      node->children.push_back(Or());
      if (!AtSymbol(",")) break;
      Advance();
    }
    Expect(")");
    return node;
  }

  static bool SameName(std::string_view a, const FieldDescriptor& field) {
    // strnlen bounds the read at kFieldNameSize, so a name filling the whole array without a NUL
    // is handled.
    const std::string_view b(field.FieldName, strnlen(field.FieldName, kFieldNameSize));
    return Upper(a) == Upper(b);
  }

  // The field's number and whether it is boolean: the whole name among the
  // top-level fields, or a dotted path through groups.
  Node FieldNode(const std::string& name) {
    Node node = Make(NODE_FIELD, OP_FIELD);
    node->text = name;
    const FieldDescriptor* found = nullptr;
    for (const FieldDescriptor& field : fields_) {
      // The whole name is tried first, so a top-level field whose own name contains a dot wins
      // over a path with the same spelling. Among equal names the first descriptor is taken.
      if (field.ParentNumber == 0 && SameName(name, field)) {
        found = &field;
        break;
      }
    }
    uint32_t parent = 0;
    // Resolves one part per pass. For a.b it looks for a with parent 0, then for b whose
    // ParentNumber is a's FieldNumber; a part that matches nothing ends the search with found
    // still null.
    for (size_t start = 0; found == nullptr && start <= name.size();) {
      const size_t dot = name.find('.', start);
      const std::string_view part =
          std::string_view(name).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      const FieldDescriptor* step = nullptr;
      for (const FieldDescriptor& field : fields_) {
        if (field.ParentNumber == parent && SameName(part, field)) {
          step = &field;
          break;
        }
      }
      if (step == nullptr) break;
      if (dot == std::string::npos) {
        found = step;
        break;
      }
      parent = step->FieldNumber;
      start = dot + 1;
    }
    // An unknown name is not an error here; the node is returned without a looked-up number or a
    // boolean mark.
    if (found != nullptr) {
      node->fieldNumber = found->FieldNumber;
      node->booleanField = found->FieldType == FT_BOOL16;
    }
    return node;
  }

  Lexer lexer_;
  uint32_t options_;
  std::span<const FieldDescriptor> fields_;
  // The lookahead token, not yet consumed; Fail reports its position.
  Lexeme current_;
  // Levels currently open, raised and lowered by Nesting, whereas nodes_ only ever grows.
  int depth_ = 0;
  size_t nodes_ = 0;
};

}  // namespace

// Parses, then writes. A ParseError is caught inside the lambda, so it never passes through
// AllocationSucceeded; *error is left as it was on success.
bool TranslateFilterText(std::string_view text, uint32_t options, std::span<const FieldDescriptor> fields,
                         std::vector<uint8_t>* blob, FilterTextError* error) {
  blob->clear();
  bool translated = false;
  if (!AllocationSucceeded([&] {
        try {
          // Must stay inside the try, since the constructor already reads the first token and can
          // throw on it.
          Parser parser(text, options, fields);
          const Node root = parser.Filter();
          translated = WriteFilterBlob(*root, blob);
          // The writer knows no text position, so its refusal is reported at position 1.
          if (!translated) *error = FilterTextError{1, "filter text too long"};
        } catch (const ParseError& failure) {
          *error = FilterTextError{failure.position, failure.message};
        }
      })) {
    *error = FilterTextError{1, "out of memory"};
  }
  if (translated) return true;
  // Clears again because running out of memory while the blob is assembled can leave part of it
  // behind.
  blob->clear();
  return false;
}

}  // namespace ds
