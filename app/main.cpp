// Program entry: start-up, the main frame, shut-down (app/frame/program.h).
// Ravelin has no command line and no options of its own.
#include <QApplication>

#include "app/frame/help_bundle.h"
#include "app/frame/program.h"
#include "platform/drag_setting.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ravelin"));
  QApplication::setApplicationVersion(QStringLiteral("3.0.4"));
  ravelin::InitHelpBundle();

  platform::SessionDragSetting drag;
  ravelin::ProgramParts parts;
  parts.drag = &drag;
  return ravelin::RunProgram(std::move(parts));
}
