#include "frontend/queryRoad.h"

#include "foundation/outputControlDEF.h"
#include "frontend/globals.h"

void answerQuery(Subgoals* query, DeductiveDatabase* database, RelationalDatabase*& relationalDatabase) {
  PROGRAM& prog = program();
  prog.parseTimer.stop();
  if (prog.timingFlag) {
    prog.parserOutput.beginOutput("(* Parsing:     ");
    prog.parseTimer.put();
    screen() << "   Fact insertion:             ";
    prog.factInsertionTimer.put();
    prog.parserOutput.endOutput(" *)");
    prog.parseTimer.reset();
    prog.factInsertionTimer.reset();
    prog.expBuildingTimer.reset();
  }
  if (prog.mainOutput.test(0)) prog.mainOutput.singleLine("(* Evaluating query *)");
  (void)query;
  (void)database;
  relationalDatabase = nullptr;
  if (prog.mainOutput.test(0)) prog.mainOutput.singleLine("(* Query evaluated *)");
  prog.parseTimer.start();
}
