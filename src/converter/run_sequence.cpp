// The run, step by step: the dialogue until a billing code without a period
// is entered, then the three files in the order key index, address, export,
// the key walk with one echo row per exported address, and the closing
// texts.
#include "converter/run_sequence.hpp"

#include <string>

#include "converter/billing_code.hpp"
#include "converter/conversion.hpp"
#include "converter/screen_texts.hpp"

namespace converter {
namespace {

using services::console::Console;

// A screen row that begins at the next print zone.
void ZoneRow(Console& console, std::string_view text) {
  console.ZoneAdvance();
  console.PrintText(text);
  console.NewLine();
}

void BlankRow(Console& console, std::string_view text = {}) {
  console.PrintText(text);
  console.NewLine();
}

// The intro, the banner and the prompt, until an entry passes the period
// test. The screen is cleared only once, before the first intro.
std::string AskForBillingCode(Console& console) {
  for (;;) {
    for (std::string_view line : texts::kIntroLines) ZoneRow(console, line);
    BlankRow(console);
    BlankRow(console);
    ZoneRow(console, texts::kWarningBanner);
    BlankRow(console);
    console.ZoneAdvance();
    console.PrintText("");
    std::string entry = console.EnterLine(texts::kPrompt);
    if (!ContainsPeriod(entry)) return entry;
    ZoneRow(console, texts::kRefusal);
  }
}

// The echo row of every exported address, right after its export line.
class EchoRows final : public ConversionObserver {
 public:
  explicit EchoRows(Console& console) : console_(console) {}
  void Exported(const AddressFields& fields) override {
    console_.ZoneAdvance();
    console_.PrintText(texts::kEchoHead);
    console_.PrintText(fields[0]);
    console_.NewLine();
  }

 private:
  Console& console_;
};

}  // namespace

RunEnding RunSequence(Console& console, services::files::FileTable& files) {
  console.ClearScreen();
  BlankRow(console);
  const std::string billing_code =
      UpperCaseBillingCode(AskForBillingCode(console));
  BlankRow(console, texts::kSingleBlank);
  BlankRow(console, texts::kSingleBlank);

  KeyIndexFile keys(files, billing_code);
  AddressFile addresses(files, billing_code);
  ExportFile export_file(files, billing_code);

  EchoRows echo(console);
  if (Convert(keys, addresses, export_file, echo) ==
      ConversionEnd::kFileEmpty) {
    ZoneRow(console, texts::kFileEmpty);
    files.CloseAllFiles();
    return RunEnding::kFileEmpty;
  }
  files.CloseAllFiles();
  BlankRow(console, texts::kSingleBlank);
  ZoneRow(console, texts::kAllDone);
  return RunEnding::kAllDone;
}

}  // namespace converter
