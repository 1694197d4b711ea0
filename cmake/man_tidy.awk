# Tidies a manual page that help2man made from one of our tools' --help:
# the indented lines under "Examples:" stay one command a line, unfilled
# (help2man would fill them into one paragraph); plain paragraphs after them
# go to a NOTES section; the paragraph that starts with "Exit status:" becomes
# the EXIT STATUS section.
# Usage: awk -v out=PAGE.1 -f man_tidy.awk HELP2MAN-PAGE.1
function emit(line) { print line > out }
function flushHeld() { if (held != "") { emit(held); held = "" } }
function endNoFill() { if (noFill) { emit(".fi"); noFill = 0 } }
function startSection(name) { held = ""; section = name; emit(name) }
/^\.SH / { endNoFill(); flushHeld(); section = $0; paragraph = ""; lines = 0; emit($0); next }
/^\.PP$/ { endNoFill(); flushHeld(); held = $0; paragraph = ".PP"; lines = 0; next }
/^\./ { endNoFill(); flushHeld(); paragraph = $1; lines = 0; emit($0); next }
{
    if (lines == 0 && paragraph != ".IP") {
        if (sub(/^Exit status: */, "")) startSection(".SH \"EXIT STATUS\"")
        else if (section == ".SH EXAMPLES" && held != "") startSection(".SH NOTES")
    }
    flushHeld()
    if (section == ".SH EXAMPLES" && paragraph == ".IP" && lines == 0) { emit(".nf"); noFill = 1 }
    emit($0)
    lines++
}
END { endNoFill() }
