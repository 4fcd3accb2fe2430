// UIKeyInput: what the keyboard (the test driver's typing) sends to a text input that is first
// responder. Text inputs run their delegate's should-change check before each change.
#pragma once

#include <string>

class UIKeyInput {
public:
    virtual ~UIKeyInput() = default;
    virtual bool hasText() const = 0;
    // One keystroke's (or one dictation's) worth of text.
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
    // A paste arrives as one change: refused whole or taken whole.
    virtual void pasteText(const std::string& text) { insertText(text); }
    // The return key.
    virtual void insertReturn() { insertText("\n"); }
    // An input method's text under composition, shown after the text and not yet part of it
    // (empty: none). The committed text then arrives through insertText, once.
    virtual void setMarkedText(const std::string& text) { (void)text; }
};
