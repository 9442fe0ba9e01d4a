#include "deduction/translatorDEF.h"

#include "foundation/globals.h"

namespace {

constexpr int phaseLevel = 0;

}  // namespace

TranslationResult translator(Subgoals* query, DeductiveDatabase* database, bool) {
  PROGRAM& p = program();
  OutputControl& trace = p.translatorOutput;
  if (trace.test(phaseLevel)) {
    screen() << "(* BEGIN translator *)\n";
    trace.tab();
  }
  if (p.timingFlag) {
    p.translationTimer.reset();
    p.ubpRewritingTimer.reset();
    p.smrRewritingTimer.reset();
    p.deductiveToRelationalTimer.reset();
    p.translationTimer.start();
  }
  deductiveToRelational translation(database);
  TranslationResult result = translation.run(query);
  if (p.timingFlag) {
    p.translationTimer.stop();
    trace.beginOutput("(* Translation: ");
    p.translationTimer.put();
    screen() << "   UBP rewriting:              ";
    p.ubpRewritingTimer.put();
    trace.endLine();
    trace.beginLine("                              SMR rewriting:              ");
    p.smrRewritingTimer.put();
    trace.endLine();
    trace.beginLine("                              deductive DB to rel. DB:    ");
    p.deductiveToRelationalTimer.put();
    trace.endOutput(" *)");
  }
  if (trace.test(phaseLevel)) {
    trace.backTab();
    screen() << "(* END   translator *)\n";
  }
  return result;
}
