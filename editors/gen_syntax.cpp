// Writes the editor syntax files from the interpreter's own tables, so that
// they list exactly the reserved words of the scanner's keyword table and
// the names of the predefined-function table:
//
//   syntax/talvo.vim              Vim syntax file
//   ftdetect/talvo.vim            Vim filetype detection for *.tv
//   talvo.tmLanguage.json         TextMate grammar (VS Code, Sublime Text, ...)
//   talvo-names.json              the names and one-line descriptions, for the
//                                 notebook kernel's completion and inspection
//
// Usage: gen_syntax OUTPUT-DIRECTORY.  The rows come from keywords.def and
// predef.def at compile time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char* const Keywords[] = {
#define KEYWORD(text, code) text,
#include "front/keywords.def"
#undef KEYWORD
};

struct Predefined {
  const char* name;
  int arity;
  const char* description;
};
const Predefined Predefs[] = {
#define PREDEF(num, name, arity, routine, description) {#name, arity, description},
#include "predef/predef.def"
#undef PREDEF
};

// The literal constants among the keywords, shown apart from the others.
bool is_constant(const std::string& w) {
  return w == "true" || w == "false" || w == "om" || w == "OM";
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 32) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The words joined by '|' for a regular expression (all are plain letters,
// digits and '_').
std::string alternatives(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

// Vim keyword lines of at most about 78 columns.
void vim_keywords(FILE* f, const char* group, const std::vector<std::string>& words) {
  std::string line = std::string("syn keyword ") + group;
  const size_t head = line.size();
  for (const std::string& w : words) {
    if (line.size() + 1 + w.size() > 78 && line.size() > head) {
      fprintf(f, "%s\n", line.c_str());
      line = std::string("syn keyword ") + group;
    }
    line += " " + w;
  }
  fprintf(f, "%s\n", line.c_str());
}

FILE* open_out(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    perror(path.c_str());
    exit(1);
  }
  return f;
}

void close_out(FILE* f, const std::string& path) {
  if (ferror(f) || fclose(f) != 0) {
    fprintf(stderr, "%s: write failed\n", path.c_str());
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: gen_syntax OUTPUT-DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> keywords, constants, functions;
  for (const char* k : Keywords) (is_constant(k) ? constants : keywords).push_back(k);
  for (const Predefined& p : Predefs) functions.push_back(p.name);

  // Shared lexical rules (the scanner's): '$' starts a comment, '!' between
  // tokens starts a directive line, strings use either quote with the
  // escapes \b \f \n \q \r \t, \ and up to three octal digits, or \ and any
  // character; a number's point must not be the first of "..".
  std::string path = dir + "/syntax/talvo.vim";
  FILE* f = open_out(path);
  fprintf(f,
          "\" Vim syntax file for TALVO programs (*.tv).\n"
          "\" Generated from the interpreter's keyword and predefined-function tables.\n"
          "if exists(\"b:current_syntax\")\n"
          "  finish\n"
          "endif\n"
          "syn case match\n");
  vim_keywords(f, "talvoKeyword", keywords);
  vim_keywords(f, "talvoConstant", constants);
  vim_keywords(f, "talvoFunction", functions);
  fprintf(f,
          "syn match talvoNumber \"\\<\\d\\+\\(\\.\\.\\@!\\d*\\([eEfF][+-]\\=\\d\\+\\)\\=\\)\\=\"\n"
          "syn match talvoEscape contained \"\\\\\\([0-7]\\{1,3}\\|.\\)\"\n"
          "syn region talvoString start=+\"+ skip=+\\\\.+ end=+\"+ end=+$+ contains=talvoEscape\n"
          "syn region talvoString start=+'+ skip=+\\\\.+ end=+'+ end=+$+ contains=talvoEscape\n"
          "syn match talvoComment \"\\$.*$\"\n"
          "syn match talvoDirective \"!.*$\"\n"
          "hi def link talvoKeyword Statement\n"
          "hi def link talvoConstant Constant\n"
          "hi def link talvoFunction Function\n"
          "hi def link talvoNumber Number\n"
          "hi def link talvoString String\n"
          "hi def link talvoEscape SpecialChar\n"
          "hi def link talvoComment Comment\n"
          "hi def link talvoDirective PreProc\n"
          "let b:current_syntax = \"talvo\"\n");
  close_out(f, path);

  path = dir + "/ftdetect/talvo.vim";
  f = open_out(path);
  fprintf(f,
          "\" TALVO programs: *.tv.\n"
          "au BufRead,BufNewFile *.tv setfiletype talvo\n");
  close_out(f, path);

  path = dir + "/talvo.tmLanguage.json";
  f = open_out(path);
  const std::string escape = "\\\\([0-7]{1,3}|.)";
  fprintf(f,
          "{\n"
          "  \"$comment\": \"Generated from the interpreter's keyword and predefined-function "
          "tables.\",\n"
          "  \"name\": \"TALVO\",\n"
          "  \"scopeName\": \"source.talvo\",\n"
          "  \"fileTypes\": [\"tv\"],\n"
          "  \"patterns\": [\n"
          "    {\"include\": \"#comment\"},\n"
          "    {\"include\": \"#directive\"},\n"
          "    {\"include\": \"#string\"},\n"
          "    {\"include\": \"#number\"},\n"
          "    {\"include\": \"#constant\"},\n"
          "    {\"include\": \"#keyword\"},\n"
          "    {\"include\": \"#function\"},\n"
          "    {\"include\": \"#operator\"}\n"
          "  ],\n"
          "  \"repository\": {\n");
  fprintf(f, "    \"comment\": {\"name\": \"comment.line.dollar.talvo\", \"match\": %s},\n",
          json_string("\\$.*$").c_str());
  fprintf(f,
          "    \"directive\": {\"name\": \"meta.preprocessor.directive.talvo\", \"match\": %s,\n"
          "      \"captures\": {\"1\": {\"name\": \"keyword.other.directive.talvo\"}}},\n",
          json_string("(!\\s*\\S*).*$").c_str());
  fprintf(f,
          "    \"string\": {\"patterns\": [\n"
          "      {\"name\": \"string.quoted.double.talvo\", \"begin\": \"\\\"\", \"end\": %s,\n"
          "        \"patterns\": [{\"include\": \"#escape\"}]},\n"
          "      {\"name\": \"string.quoted.single.talvo\", \"begin\": \"'\", \"end\": %s,\n"
          "        \"patterns\": [{\"include\": \"#escape\"}]}\n"
          "    ]},\n",
          json_string("\"|$").c_str(), json_string("'|$").c_str());
  fprintf(f, "    \"escape\": {\"name\": \"constant.character.escape.talvo\", \"match\": %s},\n",
          json_string(escape).c_str());
  fprintf(f, "    \"number\": {\"name\": \"constant.numeric.talvo\", \"match\": %s},\n",
          json_string("\\b\\d+(\\.(?!\\.)\\d*([eEfF][+-]?\\d+)?)?").c_str());
  fprintf(f, "    \"constant\": {\"name\": \"constant.language.talvo\", \"match\": %s},\n",
          json_string("\\b(" + alternatives(constants) + ")\\b").c_str());
  fprintf(f, "    \"keyword\": {\"name\": \"keyword.control.talvo\", \"match\": %s},\n",
          json_string("\\b(" + alternatives(keywords) + ")\\b").c_str());
  fprintf(f, "    \"function\": {\"name\": \"support.function.talvo\", \"match\": %s},\n",
          json_string("\\b(" + alternatives(functions) + ")\\b").c_str());
  fprintf(f, "    \"operator\": {\"name\": \"keyword.operator.talvo\", \"match\": %s}\n",
          json_string(":=|\\*\\*|->|\\.\\.|/=|<=|>=|[-+*/%#@<>=~|:]").c_str());
  fprintf(f, "  }\n}\n");
  close_out(f, path);

  path = dir + "/talvo-names.json";
  f = open_out(path);
  fprintf(f, "{\n  \"keywords\": [");
  for (size_t i = 0; i < std::size(Keywords); i++)
    fprintf(f, "%s%s", i ? ", " : "", json_string(Keywords[i]).c_str());
  fprintf(f, "],\n  \"predefined\": [\n");
  for (size_t i = 0; i < std::size(Predefs); i++)
    fprintf(f, "    {\"name\": %s, \"arity\": %d, \"description\": %s}%s\n",
            json_string(Predefs[i].name).c_str(), Predefs[i].arity,
            json_string(Predefs[i].description).c_str(), i + 1 < std::size(Predefs) ? "," : "");
  fprintf(f, "  ]\n}\n");
  close_out(f, path);
  return 0;
}
