// The run, step by step: the dialogue until a billing code without a period
// is entered, then the three files in the order key index, address, export,
// the key walk with one echo row per exported address, and the closing
// texts.
#include "converter/run_sequence.hpp"

#include <string>

#include "converter/address_file.hpp"
#include "converter/billing_code.hpp"
#include "converter/export_file.hpp"
#include "converter/key_index.hpp"
#include "converter/screen_texts.hpp"
#include "services/errors/run_control.hpp"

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

}  // namespace

void RunSequence(Console& console, services::files::FileTable& files) {
  console.ClearScreen();
  BlankRow(console);
  const std::string billing_code =
      UpperCaseBillingCode(AskForBillingCode(console));
  BlankRow(console, texts::kSingleBlank);
  BlankRow(console, texts::kSingleBlank);

  KeyIndexFile keys(files, billing_code);
  AddressFile addresses(files, billing_code);
  ExportFile export_file(files, billing_code);

  const std::int16_t key_count = keys.ReadKeyCount();
  if (key_count < 2) {
    ZoneRow(console, texts::kFileEmpty);
    files.CloseAllFiles();
    services::errors::EndRun();
  }

  keys.Walk(key_count, [&](std::int16_t address_pointer) {
    addresses.Read(address_pointer);
    const auto fields = addresses.fields();
    if (!PassesSelection(fields)) return;
    export_file.WriteLine(fields);
    console.ZoneAdvance();
    console.PrintText(texts::kEchoHead);
    console.PrintText(addresses.name());
    console.NewLine();
  });

  export_file.Finish();
  files.CloseAllFiles();
  BlankRow(console, texts::kSingleBlank);
  ZoneRow(console, texts::kAllDone);
  services::errors::EndRun();
}

}  // namespace converter
