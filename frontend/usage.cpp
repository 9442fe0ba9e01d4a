/*
 * Prints two fixed help texts, one about starting the program and one about its commands. Each
 * text is a run of adjacent string literals that the compiler joins into a single constant array,
 * and a function inserts that array whole into the stream from screen(). Nothing is put between
 * joined literals, so each line has to carry its own newline or it would run into the next one.
 * The texts are written by hand and not built from any table of options or commands, so a changed
 * option or command needs its line edited here. The functions share no state and can be called in
 * any order.
 */
#include "frontend/usage.h"

#include "foundation/outputControlDEF.h"

namespace {

// The general help, line by line. The tabs and the blanks at the ends of lines belong to the text.
constexpr char generalHelp[] =
    "Tarvolen is a system for querying a probabilistic deductive database.\n"
    "\n"
    "You can use Tarvolen in interactive mode or in batch mode.\n"
    "\n"
    "tarvolen -i calls the interactive mode.\n"
    "tarvolen <filenames> calls the batch mode.\n"
    "\n"
    "Interactive mode: A prompt is displayed and you can enter commands and\n"
    "programs.\n"
    "\n"
    "Batch mode: Tarvolen loads the commands and programs from <filenames>\n"
    "and excutes the occuring commands and queries.  tarvolen - reads from\n"
    "stdin.\n"
    "\n"
    "Options:\n"
    "\n"
    "-ext <file> : external database configuration\n"
    "\t      The file contains entries like\n"
    "               datalog_relation (db_relation,scheme,db_name,db_host,client)\n"
    "              The scheme is a list like\n"
    "               x1;x2;#p where x1 and x2 are attribute names, \n"
    "               and #p gives the position of the probability.\n"
    "-se         : show event expressions\n"
    "-statistics : produce some statistics about the evaluation\n"
    "-time       : give timing information\n"
    "\n"
    "The command ~? displays  more information about availabe commands\n"
    "and the command ~?\? displays more information about probabilistic \n"
    "Datalog programs.\n";

// The command help, line by line. The tabs and the blanks at the ends of lines belong to the text.
constexpr char commandHelp[] =
    "The following commands are available:\n"
    "\n"
    "~d[elete] <relation> : Delete relation.  The tuples are deleted.\n"
    "~e[xit}              : Exit Tarvolen.\n"
    "~h[help]             : This information (see ~? and ~?\?).\n"
    "~l[load] <file>\t     : Load a Tarvolen program.\n"
    "~[no]m[agic]         : Use (No use) of magic sets.\n"
    "~n[aive]             : Use naive evaluation.\n"
    "~r[eset} <relation>  : Reset relation: delete the tuples and the rules.\n"
    "~s[emi]n[aive]       : Use semi-naive evaluation.\n"
    "~s[how]e[vents]      : Show event expressions.\n"
    "~sieve <depth>       : Set maximum depth of sieve formula calculation.  \n"
    "~s[tatus] <relation> : Show the  status of a relation.  Without relation \n"
    "                       the relations of the database are listed.\n"
    "~off <dbname>        : Turn off external database.\n"
    "~p[rint] <relation>  : Print the facts of a relation.  \n"
    "~q[uit]\t\t     : Quit Tarvolen.\n"
    "~r[eset] <relation>  : Reset relation. Rules and defs are resetted.\n"
    "~t[ype} <text>       : Tarvolen echoes (* <text> *). This is used for\n"
    "\t\t     tracing and synchronizing.  For  example, ~t EOT \n"
    "                     after a query indicates the  finished execution.\n"
    "~time                : Display timing information.\n"
    "~v[erbose]           : Verbose mode.\n"
    "   #[,...,#]         Each '#' can be a number in the range from 0 to 15\n"
    "   <module>[/<d>]    or  an  expression  of the form '#-#' describing a\n"
    "   [,...]\t     range of numbers.  The  following table shows some   \n"
    "\t\t     general information  about  the kind of output you \n"
    "                     have to expect:\n"
    "                      0 -  1: messages about in/out of internal routines\n"
    "                      2 -  7: generated tuples, algebra expressions, \n"
    "                              event expressions, etc.\n"
    "                     12 - 15: deep debug messages (for developer's only)\n"
    "                     <module> is  one  out of  all, parser, translator, \n"
    "                     stratificator, evaluator,  relation,  event, main.  \n"
    "                     You should supply at least one module in order to \n"
    "                     specify the contexts in which output should occur.  \n"
    "                     Recursive functions will produce output to a depth \n"
    "                     of <d> only.\n"
    "~?                   : This information.\n"
    "~?\?                  : More information about probabilistic Datalog \n"
    "                       programs.\n"
    "\n"
    "Command line options (-magic -sieve, -time, -verbose) are available, too.\n";

}  // namespace

// Output stops at the array's terminating null, so a null character placed inside the text would
// cut off the rest. The text ends with its own newline, and nothing is flushed here, so a caller
// that needs it shown at once has to flush. The line count given in the header has to follow the
// text.
void usage() { screen() << generalHelp; }

// The tabs assume stops every eight columns: after the 7 characters of "~q[uit]" two tabs lead to
// column 16, and five blanks put the colon at column 21, below that of "~d[elete] <relation> :". A
// changed command word can therefore need different tabs. The second question mark of a pair is
// escaped because two of them before a closing parenthesis form a trigraph, which older language
// modes replace with a bracket; the printed text still shows both.
void interactiveUsage() { screen() << commandHelp; }
