# Puts the style, the core, its WebAssembly and the page's script into
# the template, in place of its four marks: one file, with nothing to fetch.
file(READ ${TEMPLATE} html)
file(READ ${STYLE} style)
file(READ ${CORE} core)
file(READ ${SCRIPT} script)
file(READ ${WASM} wasm)
# A script's text may not hold "</script", nor a style's "</style".
string(REPLACE "</script" "<\\/script" core "${core}")
string(REPLACE "</script" "<\\/script" script "${script}")
string(REPLACE "/*STYLE*/" "${style}" html "${html}")
string(REPLACE "/*CORE*/" "${core}" html "${html}")
string(REPLACE "/*SCRIPT*/" "${script}" html "${html}")
string(REPLACE "/*WASM*/" "${wasm}" html "${html}")
file(WRITE ${OUT} "${html}")
