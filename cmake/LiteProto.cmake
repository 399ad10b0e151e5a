# Derives the tool's copy of the control protocol from the schema: the same
# messages, field numbers and wire encoding, in the package
# orv.daemon.v1.lite (so that it can live beside the full copy in one
# program), built for the lite runtime, with every `string` field declared
# `bytes`. The two types are the same on the wire; as bytes, a text that is
# not UTF-8 parses instead of failing the whole reply, and the tool cleans
# the texts it shows. Usage: cmake -DIN=daemon.proto -DOUT=daemon_lite.proto -P LiteProto.cmake
file(READ "${IN}" text)
string(REPLACE "package orv.daemon.v1;"
               "package orv.daemon.v1.lite;\noption optimize_for = LITE_RUNTIME;" text "${text}")
string(REGEX REPLACE "([ \n(])string ([a-z_0-9]+ = [0-9]+;)" "\\1bytes \\2" text "${text}")
file(WRITE "${OUT}" "${text}")
