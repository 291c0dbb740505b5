# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUTPUT, a C++ file with the page's files as byte arrays and the table
# that site/assets.h declares. FILES: the files' paths, separated by "|";
# the page asks for each by its name, and its type follows from its ending.
file(WRITE ${OUTPUT}.tmp "// Made by ctl/site/embed.cmake from the page's files at build time.\n"
                         "#include \"ctl/site/assets.h\"\n\nnamespace Site {\nnamespace {\n")
set(table "")
set(index 0)
string(REPLACE "|" ";" files "${FILES}")
foreach(path ${files})
    get_filename_component(name ${path} NAME)
    if(name MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    elseif(name MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    else()
        message(FATAL_ERROR "${name}: no type for it")
    endif()
    file(READ ${path} hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    file(APPEND ${OUTPUT}.tmp "const unsigned char File${index}[] = {\n${bytes}0};\n")
    string(APPEND table "    {\"${name}\", \"${type}\", File${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(APPEND ${OUTPUT}.tmp "} // namespace\n\nconst TAsset Assets[] = {\n${table}};\n"
                         "const std::size_t AssetCount = ${index};\n\n} // namespace Site\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
