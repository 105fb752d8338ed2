// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/keyChangeDialog.h"

#include "window/mainWindow.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::window {

namespace {

QString entryText(const KeyChangeSeen& seen, bool forgotten)
{
    return QString::fromStdString(seen.change.address + ": " + trust::keyName(seen.change.kind) +
                                  (forgotten ? " (forgotten)" : ""));
}

} // namespace

std::string keyChangeText(const trust::KeyChange& change)
{
    const std::string name = trust::keyName(change.kind);
    return "Address: " + change.address + "\n" + "Recorded " + name + ": " + change.recorded +
           "\n" + "Presented " + name + ": " + change.presented + "\n\n" +
           "The PDU presented another " + name + " than the one " + trust::storeFile(change.kind) +
           " recorded at its first connection, so the tool refused it before sending the "
           "password. If you know why (the PDU was reflashed, reformatted or replaced), forget "
           "the recorded key: the next run records the key the PDU presents then. Otherwise "
           "find out first: another device may be answering at this address.";
}

std::unique_ptr<QDialog> keyChangeWindow(Toplevel1& main, const std::vector<KeyChangeSeen>& changes,
                                         const std::function<bool(const KeyChangeSeen&)>& forget)
{
    auto dialog = std::make_unique<QDialog>(&main);
    dialog->setObjectName("KeyChangeWindow");
    dialog->setWindowTitle("Changed Keys - " + main.appName());
    dialog->setModal(true);
    auto* layout = new QVBoxLayout(dialog.get());
    auto* list = new QListWidget;
    list->setObjectName("List_KeyChanges");
    list->setAccessibleName("Changed keys");
    for (const auto& seen : changes)
        list->addItem(entryText(seen, false));
    auto* details = new QPlainTextEdit;
    details->setObjectName("KeyChange_Details");
    details->setAccessibleName("Changed key");
    details->setReadOnly(true);
    details->setTabChangesFocus(true);
    details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* forgetButton = new QPushButton("Forget the recorded key of this PDU");
    forgetButton->setObjectName("Button_ForgetKey");
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(list);
    layout->addWidget(details, 1);
    layout->addWidget(forgetButton, 0, Qt::AlignLeft);
    layout->addWidget(close);
    dialog->resize(720, 420);

    auto forgotten = std::make_shared<std::vector<bool>>(changes.size(), false);
    const auto show = [=](int row) {
        const bool valid = row >= 0 && static_cast<std::size_t>(row) < changes.size();
        details->setPlainText(valid ? QString::fromStdString(keyChangeText(changes[row].change))
                                    : QString());
        forgetButton->setEnabled(valid && !(*forgotten)[static_cast<std::size_t>(row)]);
    };
    QObject::connect(list, &QListWidget::currentRowChanged, dialog.get(), show);
    QObject::connect(forgetButton, &QPushButton::clicked, dialog.get(), [=] {
        const int row = list->currentRow();
        if (row < 0 || !forget(changes[static_cast<std::size_t>(row)]))
            return;
        (*forgotten)[static_cast<std::size_t>(row)] = true;
        list->item(row)->setText(entryText(changes[static_cast<std::size_t>(row)], true));
        show(row);
    });
    QObject::connect(close, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    list->setCurrentRow(changes.empty() ? -1 : 0);
    show(list->currentRow());
    return dialog;
}

} // namespace ostrel::window
