// The sequence view that both the diagram page (`--diagram`) and the live
// console's page (`serve`) draw with: the script that lays out lifelines,
// arrows, step bands and checks as SVG, and its style.
#pragma once

namespace vantle::tool {

// Defines `SequenceView.render(root, sections, options)`; a section is
// {title, participants?, owner?, events: [...]}, an event a JSON line of
// `--format json` (or the diagram's own, with "kind"), plus "title" and
// "check" rows.
extern const char* const kSequenceViewScript;
extern const char* const kSequenceViewStyle;  // rules under an element of class "seq"

}  // namespace vantle::tool
