// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/runOptions.h"

#include "ostrel/bulk/bulkRunner.h"
#include "ostrel/common/text.h"
#include "window/mainWindow.h"

#include <fmt/format.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

namespace ostrel::window {

namespace {

std::string countText(std::size_t value, const char* none)
{
    return value == 0 ? none : std::to_string(value);
}

QSpinBox* spin(QDialog& dialog, const char* name, const QString& spoken, int most, int value,
               const QString& zero)
{
    auto* box = new QSpinBox(&dialog);
    box->setObjectName(name);
    box->setAccessibleName(spoken);
    box->setRange(0, most);
    box->setSpecialValueText(zero);
    box->setValue(value);
    return box;
}

int spinValue(const QDialog& dialog, const char* name)
{
    const auto* box = dialog.findChild<QSpinBox*>(name);
    return box ? box->value() : 0;
}

} // namespace

void applyRunOptions(const RunOptions& options, bulk::RunSettings& settings)
{
    settings.limits = {.canary = options.canary, .maxFail = options.maxFail};
    settings.workers = options.workers;
}

std::string describeRunOptions(const RunOptions& options)
{
    return fmt::format("Run options: canary {}, failure limit {}, PDUs at once {}",
                       countText(options.canary, "none"), countText(options.maxFail, "none"),
                       countText(static_cast<std::size_t>(options.workers), "as each operation"));
}

std::string optionText(std::size_t value)
{
    return value == 0 ? "" : std::to_string(value);
}

std::optional<std::size_t> optionValue(const std::string& text, std::size_t most)
{
    if (text.empty())
        return 0;
    const std::optional<long long> value = text::wholeNumber(text, 0, static_cast<long long>(most));
    if (!value)
        return std::nullopt;
    return static_cast<std::size_t>(*value);
}

std::unique_ptr<QDialog> runOptionsWindow(Toplevel1& main, const RunOptions& current)
{
    auto dialog = std::make_unique<QDialog>(&main);
    dialog->setObjectName("RunOptionsWindow");
    dialog->setWindowTitle("Run Options - " + main.appName());
    dialog->setModal(true);
    auto* form = new QFormLayout(dialog.get());
    const auto row = [&](const QString& label, QSpinBox* box, const QString& help) {
        form->addRow(label, box);
        auto* note = new QLabel(help);
        note->setWordWrap(true);
        form->addRow(note);
    };
    row("Canary PDUs",
        spin(*dialog, "Spin_Canary", "Canary PDUs", static_cast<int>(kMostCounted),
             static_cast<int>(current.canary), "none"),
        "The first PDUs of the list go first, one at a time; the others start only when "
        "every one of them passed.");
    row("Failure limit",
        spin(*dialog, "Spin_MaxFail", "Failure limit", static_cast<int>(kMostCounted),
             static_cast<int>(current.maxFail), "none"),
        "No further PDU starts once this many of a run have failed.");
    row("PDUs at once",
        spin(*dialog, "Spin_Workers", "PDUs at once", bulk::kMostWorkers,
             std::clamp(current.workers, 0, bulk::kMostWorkers), "as each operation"),
        "PDUs worked on at the same time (the upgrade and conf.ini push take 5 by themselves); "
        "the config.csv push always works on one.");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName("RunOptionsButtons");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    form->addRow(buttons);
    return dialog;
}

RunOptions runOptionsOf(const QDialog& dialog)
{
    return {static_cast<std::size_t>(spinValue(dialog, "Spin_Canary")),
            static_cast<std::size_t>(spinValue(dialog, "Spin_MaxFail")),
            spinValue(dialog, "Spin_Workers")};
}

} // namespace ostrel::window
