/* Grammar and parser: the LALR(1) grammar of one input unit with the
 * actions that build its syntax tree, the precedence table, and the
 * syntax-error report and recovery.
 *
 * Invariants: one parse_unit call parses exactly one unit and returns as
 * soon as that unit is reduced, without reading a token past its final ';'
 * (the accepting reductions are default reductions).  Semantic values are
 * node references (or NilL); every node is on ast_chain.  The token texts of
 * IDENT, INTEGER, REAL and STRING are copied from Token_Text by the action
 * that reduces the token, before the next token is read.  After an error the
 * parser accepts nothing but RESYNC, which only `!clear` and `!edit` give. */
%{
#include <cstdio>

#include "front/front.h"
#include "front/tree.h"
#include "print/print.h"
#include "base/base.h"

#define YYSTYPE Ref
#define YYINITDEPTH 150
#define YYMAXDEPTH 150

Ref Parse_Root = NilL;
bool Report_Suppressed = false;
bool Parsing_Unit = false;

namespace {
int yylex();
void yyerror(const char*) {}  // the report comes from report_syntax_error
void report_syntax_error();
// Set once an error is reported: until RESYNC arrives every other token is
// discarded silently, so the parser never leaves the state after `error`.
bool Awaiting_Resync = false;

Ref leaf(int code) { return make_node(code, NilL, NilL); }
Ref text_leaf(int code) { return make_node(code, copy_text(Token_Text), NilL); }
Ref binary(int code, Ref a, Ref b) { return make_node(code, a, b); }
// Two output-list cells, format first, in front of `rest`.
Ref output_item(Ref value, Ref format, Ref rest) {
  Ref v = make_cell(value, rest);
  return make_cell(format, v);
}
// The writeln item: the string "\n" without a format.
Ref newline_item(Ref rest) {
  Ref s = make_node(T_STRING, copy_text("\n"), NilL);
  return output_item(s, leaf(T_OM), rest);
}
// The argument list of an infix call a .f b: (b, a) in reverse order.
Ref infix_args(Ref a, Ref b) {
  Ref first = make_cell(a, NilL);
  Ref args = make_cell(b, first);
  return make_node('(', args, NilL);
}
}  // namespace
%}

%define api.token.prefix {TK_}

%token IDENT 257 INTEGER 258 STRING 259 REAL 260 RESYNC 262 SOURCE 263
%token ASSIGN 264 WHERE 265 COLON 266 IFF 267 IMPL 268 OR 269 AND 270 NOT 271
%token IN 272 NOTIN 273 SUBSET 274 LT 275 LE 276 EQ 277 NE 278 GT 279 GE 280
%token PLUS 282 MINUS 283 WITH 284 LESS 285 TIMES 286 SLASH 287 MOD 288 DIV 289
%token POWER 290 PERCENT 291 EXPR_STMT 293 DOTDOT 294 TILDE 295 ARROW 296
%token TAKE 297 TO 298 CHOOSE 299 DO 300 ELSE 301 ELSEIF 302 END 303 EXISTS 304
%token FALSE 305 FOR 306 FORALL 307 FROM 308 FROMB 309 FROME 310 FUNC 311 IF 312
%token LOCAL 313 NEWAT 314 OF 315 OM 316 OPT 317 PRINT 318 PRINTF 319
%token PROGRAM 320 READ 321 READF 322 RETURN 323 THEN 324 TRUE 325 VALUE 326
%token WHILE 327 WRITE 328 WRITELN 329 MAP_ITER 330 APPLY 331 ITER_LIST 332

/* From the loosest to the tightest binding. */
%left WHERE
%nonassoc IFF
%left IMPL
%left OR
%left AND
%precedence NOT
%nonassoc EQ NE LT LE GT GE IN NOTIN SUBSET
%left '.'
%left PLUS MINUS WITH LESS
%left TIMES SLASH MOD DIV
%right POWER
%nonassoc PERCENT
%nonassoc '?'
%nonassoc '@'
%precedence '#' PREFIX
%precedence '(' '{'

%start unit

%%

identifier: IDENT                         { $$ = text_leaf(T_IDENT); }
  ;

unit: program_unit                        { Parse_Root = $1; YYACCEPT; }
  | statement ';'                         { Parse_Root = $1; YYACCEPT; }
  | error report_syntax_error RESYNC resume_parsing unit  { $$ = $5; }
  ;

report_syntax_error: %empty               { report_syntax_error(); $$ = NilL; }
  ;

resume_parsing: %empty                    { Report_Suppressed = false; Awaiting_Resync = false; $$ = NilL; }
  ;

program_end: END | END PROGRAM
  ;

program_unit: PROGRAM identifier ';' declarations program_body program_end ';'
                                          { $$ = binary(T_PROGRAM, $4, $5); }
  ;

program_body: statements                  { $$ = $1; }
  ;

statements: statement_sequence optional_semicolon  { $$ = reverse_cells($1); }
  ;

optional_semicolon: %empty | ';'
  ;

statement_sequence: statement_sequence ';' statement  { $$ = make_cell($3, $1); }
  | statement                             { $$ = make_cell($1, NilL); }
  ;

source_mark: %empty                       { $$ = make_source_mark(); }
  ;

statement: source_mark statement_body     { P($1)->Variant.ast.right = $2; $$ = $1; }
  ;

statement_body: RETURN                    { $$ = leaf(T_RETURN); }
  | RETURN expression                     { $$ = binary(T_RETURN, $2, NilL); }
  | READ expression_list                  { $$ = binary(T_READ, $2, NilL); }
  | READ expression_list FROM expression  { $$ = binary(T_READ, $2, $4); }
  | READF output_list                     { $$ = binary(T_READF, $2, NilL); }
  | READF output_list FROM expression     { $$ = binary(T_READF, $2, $4); }
  | PRINT expression_list                 { $$ = binary(T_PRINT, $2, NilL); }
  | PRINT expression_list TO expression   { $$ = binary(T_PRINT, $2, $4); }
  | PRINTF output_list                    { $$ = binary(T_PRINTF, $2, NilL); }
  | PRINTF output_list TO expression      { $$ = binary(T_PRINTF, $2, $4); }
  | WRITE output_list                     { $$ = binary(T_PRINTF, $2, NilL); }
  | WRITE output_list TO expression       { $$ = binary(T_PRINTF, $2, $4); }
  | WRITELN output_list                   { $$ = binary(T_PRINTF, newline_item($2), NilL); }
  | WRITELN output_list TO expression     { $$ = binary(T_PRINTF, newline_item($2), $4); }
  | WRITELN                               { $$ = binary(T_PRINTF, newline_item(NilL), NilL); }
  | WRITELN TO expression                 { $$ = binary(T_PRINTF, newline_item(NilL), $3); }
  | assignment                            { $$ = $1; }
  | expression                            { $$ = binary(T_EXPR_STMT, $1, NilL); }
  | loop                                  { $$ = $1; }
  | take_statement                        { $$ = $1; }
  ;

else_part: ELSE statements                { $$ = $2; }
  | %empty                                { $$ = NilL; }
  ;

if_end: END | END IF
  ;

if_construct: IF expression THEN statements elseif_parts else_part if_end
      { Ref c = make_cell($2, $4); Ref e = make_cell(reverse_elseifs($5), $6); $$ = binary(T_IF, c, e); }
  ;

elseif_parts: elseif_parts ELSEIF expression THEN statements
      { Ref c = make_cell($3, $5); $$ = binary(T_ELSEIF, c, $1); }
  | %empty                                { $$ = NilL; }
  ;

for_end: END | END FOR
  ;

while_end: END | END WHILE
  ;

loop: FOR iteration DO statements for_end  { $$ = binary(T_FOR, $2, $4); }
  | WHILE expression DO statements while_end  { $$ = binary(T_WHILE, $2, $4); }
  ;

iteration: iterator_list                  { $$ = binary(T_ITER_LIST, $1, NilL); }
  | iterator_list COLON expression        { $$ = binary(T_ITER_LIST, $1, $3); }
  ;

iterator_list: iterator ',' iterator_list  { $$ = expand_iterator($1, $3); }
  | iterator                              { $$ = expand_iterator($1, NilL); }
  ;

iterator: bind_target_list IN expression  { $$ = binary(T_IN, $1, $3); }
  | bind_target EQ expression             { $$ = binary(T_MAP_ITER, $1, $3); }
  ;

selector: '{' expression_list '}'         { $$ = binary('{', $2, NilL); }
  | '(' expression_list ')'               { $$ = binary('(', $2, NilL); }
  | '(' expression DOTDOT ')'             { $$ = binary(T_DOTDOT, $2, NilL); }
  | '(' DOTDOT expression ')'             { $$ = binary(T_DOTDOT, NilL, $3); }
  | '(' expression DOTDOT expression ')'  { $$ = binary(T_DOTDOT, $2, $4); }
  | '(' ')'                               { $$ = leaf(T_EXPR_STMT); }
  ;

assignment: expression ASSIGN expression  { $$ = binary(T_ASSIGN, $1, $3); }
  ;

expression: identifier                    { $$ = $1; }
  | if_construct                          { $$ = $1; }
  | TILDE                                 { $$ = leaf(T_TILDE); }
  | INTEGER                               { $$ = text_leaf(T_INTEGER); }
  | REAL                                  { $$ = text_leaf(T_REAL); }
  | STRING                                { $$ = text_leaf(T_STRING); }
  | TRUE                                  { $$ = leaf(T_TRUE); }
  | FALSE                                 { $$ = leaf(T_FALSE); }
  | OM                                    { $$ = leaf(T_OM); }
  | NEWAT                                 { $$ = leaf(T_NEWAT); }
  | function_former                       { $$ = $1; }
  | where_expression                      { $$ = $1; }
  | '(' expression ')'                    { $$ = $2; }
  | '[' former ']'                        { $$ = binary('[', $2, NilL); }
  | '{' former '}'                        { $$ = binary('{', $2, NilL); }
  | '#' expression                        { $$ = binary('#', $2, NilL); }
  | expression selector                   { $$ = binary(T_APPLY, $1, $2); }
  | expression '.' identifier expression  { $$ = binary(T_APPLY, $3, infix_args($1, $4)); }
  | expression '.' '(' expression ')' expression %prec '.'
                                          { $$ = binary(T_APPLY, $4, infix_args($1, $6)); }
  | expression '?' expression             { $$ = binary('?', $1, $3); }
  | expression '@' expression             { $$ = binary('@', $1, $3); }
  | expression POWER expression           { $$ = binary(T_POWER, $1, $3); }
  | expression TIMES expression           { $$ = binary(T_TIMES, $1, $3); }
  | expression SLASH expression           { $$ = binary(T_SLASH, $1, $3); }
  | expression MOD expression             { $$ = binary(T_MOD, $1, $3); }
  | expression DIV expression             { $$ = binary(T_DIV, $1, $3); }
  | expression PLUS expression            { $$ = binary(T_PLUS, $1, $3); }
  | expression MINUS expression           { $$ = binary(T_MINUS, $1, $3); }
  | expression WITH expression            { $$ = binary(T_WITH, $1, $3); }
  | expression LESS expression            { $$ = binary(T_LESS, $1, $3); }
  | expression EQ expression              { $$ = binary(T_EQ, $1, $3); }
  | expression NE expression              { $$ = binary(T_NE, $1, $3); }
  | expression LT expression              { $$ = binary(T_LT, $1, $3); }
  | expression GT expression              { $$ = binary(T_GT, $1, $3); }
  | expression LE expression              { $$ = binary(T_LE, $1, $3); }
  | expression GE expression              { $$ = binary(T_GE, $1, $3); }
  | expression IN expression              { $$ = binary(T_IN, $1, $3); }
  | expression NOTIN expression           { $$ = binary(T_NOTIN, $1, $3); }
  | expression SUBSET expression          { $$ = binary(T_SUBSET, $1, $3); }
  | expression AND expression             { $$ = binary(T_AND, $1, $3); }
  | expression OR expression              { $$ = binary(T_OR, $1, $3); }
  | expression IMPL expression            { $$ = binary(T_IMPL, $1, $3); }
  | expression IFF expression             { $$ = binary(T_IFF, $1, $3); }
  | expression PERCENT operator expression  { Ref c = make_cell($1, $4); $$ = binary(T_PERCENT, $3, c); }
  | PERCENT operator expression           { Ref c = make_cell(NilL, $3); $$ = binary(T_PERCENT, $2, c); }
  | NOT expression                        { $$ = binary(T_NOT, NilL, $2); }
  | PLUS expression %prec PREFIX          { $$ = binary(T_PLUS, NilL, $2); }
  | MINUS expression %prec PREFIX         { $$ = binary(T_MINUS, NilL, $2); }
  | EXISTS iterator_list COLON expression %prec WHERE  { $$ = binary(T_EXISTS, $2, $4); }
  | FORALL iterator_list COLON expression %prec WHERE  { $$ = binary(T_FORALL, $2, $4); }
  ;

expression_list: expression               { $$ = make_cell($1, NilL); }
  | expression_list ',' expression        { $$ = make_cell($3, $1); }
  ;

output_list: expression                   { $$ = output_item($1, leaf(T_OM), NilL); }
  | expression COLON expression           { $$ = output_item($1, $3, NilL); }
  | output_list ',' expression            { $$ = output_item($3, leaf(T_OM), $1); }
  | output_list ',' expression COLON expression  { $$ = output_item($3, $5, $1); }
  ;

range: expression_list DOTDOT expression  { $$ = binary(T_DOTDOT, $1, $3); }
  ;

take_statement: TAKE expression FROME expression  { $$ = binary(T_FROME, $2, $4); }
  | TAKE expression FROMB expression      { $$ = binary(T_FROMB, $2, $4); }
  | TAKE expression FROM expression       { $$ = binary(T_FROM, $2, $4); }
  ;

former: %empty                            { $$ = NilL; }
  | expression COLON iteration            { $$ = binary(T_COLON, $1, $3); }
  | expression_list                       { $$ = $1; }
  | range                                 { $$ = $1; }
  ;

operator: POWER                           { $$ = leaf(T_POWER); }
  | TIMES                                 { $$ = leaf(T_TIMES); }
  | SLASH                                 { $$ = leaf(T_SLASH); }
  | MOD                                   { $$ = leaf(T_MOD); }
  | DIV                                   { $$ = leaf(T_DIV); }
  | PLUS                                  { $$ = leaf(T_PLUS); }
  | MINUS                                 { $$ = leaf(T_MINUS); }
  | WITH                                  { $$ = leaf(T_WITH); }
  | LESS                                  { $$ = leaf(T_LESS); }
  | EQ                                    { $$ = leaf(T_EQ); }
  | NE                                    { $$ = leaf(T_NE); }
  | LT                                    { $$ = leaf(T_LT); }
  | GT                                    { $$ = leaf(T_GT); }
  | LE                                    { $$ = leaf(T_LE); }
  | GE                                    { $$ = leaf(T_GE); }
  | IN                                    { $$ = leaf(T_IN); }
  | NOTIN                                 { $$ = leaf(T_NOTIN); }
  | SUBSET                                { $$ = leaf(T_SUBSET); }
  | AND                                   { $$ = leaf(T_AND); }
  | OR                                    { $$ = leaf(T_OR); }
  | IMPL                                  { $$ = leaf(T_IMPL); }
  | identifier                            { $$ = $1; }
  | '.' identifier                        { $$ = $2; }
  | '(' expression ')'                    { $$ = binary('(', $2, NilL); }
  | '.' '(' expression ')'                { $$ = binary('(', $3, NilL); }
  ;

func_end: END | END FUNC
  ;

function_former: func_head declarations statements func_end
      { $$ = function_end(node_right($1), $2, node_left($1), $3); }
  ;

arrow_func_mark: %empty                   { $$ = function_start(); }
  ;

/* Keeps the mark and the parameters together for the end of the short form. */
arrow_params: %empty                      { $$ = make_cell($-2, $-1); }
  ;

function_former: COLON arrow_func_mark parameters ARROW arrow_params expression COLON
      { Ref ret = binary(T_RETURN, $6, NilL);
        Ref body = make_cell(ret, NilL);
        $$ = function_end(node_right($5), NilL, node_left($5), body); }
  ;

parameters: name_list optional_params     { $$ = make_cell($1, $2); }
  | optional_params                       { $$ = make_cell(NilL, $1); }
  ;

func_mark: %empty                         { $$ = function_start(); }
  ;

func_head: FUNC func_mark '(' parameters ')' ';'  { $$ = make_cell($2, $4); }
  ;

optional_params: %empty                   { $$ = NilL; }
  | OPT name_list                         { $$ = $2; }
  ;

declarations: %empty                      { $$ = NilL; }
  | LOCAL name_list ';' declarations      { $$ = binary(T_LOCAL, $2, $4); }
  | VALUE name_list ';' declarations      { $$ = binary(T_VALUE, $2, $4); }
  ;

name_list: identifier                     { $$ = make_cell($1, NilL); }
  | identifier ',' name_list              { $$ = make_cell($1, $3); }
  ;

where_end: END
  ;

where_expression: expression WHERE where_bindings where_end  { $$ = binary(T_WHERE, $1, $3); }
  ;

where_bindings: where_binding             { $$ = make_cell($1, NilL); }
  | where_binding ';'                     { $$ = make_cell($1, NilL); }
  | where_binding ';' where_bindings      { $$ = make_cell($1, $3); }
  ;

where_binding: bind_target ASSIGN expression  { $$ = binary(T_ASSIGN, $1, $3); }
  | identifier selector ASSIGN expression { Ref a = binary(T_APPLY, $1, $2); $$ = binary(T_APPLY, a, $4); }
  ;

bind_target: TILDE                        { $$ = leaf(T_TILDE); }
  | identifier                            { $$ = $1; }
  | '[' bind_target_list ']'              { $$ = binary('[', $2, NilL); }
  ;

bind_target_list: bind_target             { $$ = make_cell($1, NilL); }
  | bind_target_list ',' bind_target      { $$ = make_cell($3, $1); }
  ;

%%

namespace {
// A syntax error in a unit read from a file (or from a "CONSOLE" whose
// input has ended): every input level is abandoned and the unit ends with
// an error.
[[noreturn]] void abandon_unit() {
  emitf("\n");
  close_inputs();
  Awaiting_Resync = false;
  report_error("Error", "Cannot edit except at top level");
}

// Whether a read from "CONSOLE" has met the end of the standard input, after
// which no '!clear' can come.
bool console_read_ended() { return Read_Depth > 0 && Read_Hit_End; }

int yylex() {
  yylval = NilL;
  for (;;) {
    const int t = next_token();
    if (!Awaiting_Resync || t == T_RESYNC) return t;
    if (console_read_ended()) abandon_unit();
  }
}

// The report of rule 4: at the terminal the parser then waits for RESYNC;
// from a file every input level is abandoned and the unit ends with an error.
void report_syntax_error() {
  if (!Report_Suppressed) {
    Failure_Reports++;
    emitf("Syntax error, line %d.\n", Line_Number);
    emitf("Error at or before end of:");
    show_recent_input();
  }
  // In batch and kernel mode the standard input is read as a file is.
  if (Current_Input == stdin && !Batch_Mode && !console_read_ended()) {
    if (!Report_Suppressed) emitf("\nEnter '!clear'%s\n", Line_Edit ? " or '!edit'" : "");
    // The token that caused the error is dropped, unless it is the RESYNC
    // that is awaited.
    if (yychar != TK_RESYNC) yyclearin;
    Awaiting_Resync = true;
    return;
  }
  abandon_unit();
}
}  // namespace

int parse_unit() {
  Awaiting_Resync = false;
  Parsing_Unit = true;
  const int result = yyparse();
  Parsing_Unit = false;
  Awaiting_Resync = false;
  if (result == 2) {
    // The parse stack is full: the unit is dropped with the rest of its
    // line, which would otherwise be parsed as a unit of its own.
    emitf("Input nested too deeply; unit abandoned\n");
    skip_to_end_of_line();
    scanner_consume();
    Line_Number++;
    Prompt_Pending = true;
    return 1;
  }
  return result == 0 ? 0 : 1;
}
