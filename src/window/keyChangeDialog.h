// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's account of the PDUs whose SSH host key or TLS certificate changed: per
// refusal the address, both fingerprints and the remedy, and the explicit action that
// forgets the recorded key of that PDU (which the caller confirms and carries out).
// Window's thread only.
#pragma once

#include "ostrel/clients/trustStore.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::window {

class Toplevel1;

// A refusal a run reported, with the journal of that run ("" without one).
struct KeyChangeSeen
{
    trust::KeyChange change;
    std::string journal;
};

// The address, both fingerprints and what to do, for the dialog's text.
[[nodiscard]] std::string keyChangeText(const trust::KeyChange& change);

// One entry per refusal in the list List_KeyChanges, the chosen one's text in
// KeyChange_Details and the button Button_ForgetKey ("Forget the recorded key of this
// PDU"), which calls `forget` for it; an entry that `forget` answers true for is marked
// forgotten and offers the action no more.
[[nodiscard]] std::unique_ptr<QDialog>
keyChangeWindow(Toplevel1& main, const std::vector<KeyChangeSeen>& changes,
                const std::function<bool(const KeyChangeSeen&)>& forget);

} // namespace ostrel::window
