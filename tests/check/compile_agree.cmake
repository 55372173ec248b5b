# Compiles the small applications of launcher-check's agreement table (tests/check/agree) into
# OUTPUT, with the JDK's javac (JAVAC) and jlink (JLINK), and JavaFX's modules (OPENJFX, may be
# empty: the JavaFX applications are then left out):
#   opt/                      the library opt.O, which the applications below use
#   missing/Main.class        uses opt.O;  optional/Main.class  uses it, and does without it
#   fx/                       wrap.Main, which calls hello.Fx, a JavaFX Application
#   sql/Main.class            uses java.sql
#   modules-hidden/lib.hidden exports lib.api, not lib.impl;  usehidden/Main.class uses lib.impl
#   modules-user/m.user       uses lib.hidden without requiring it (compiled with --add-reads)
#   modules-peek/m.peek       requires lib.hidden and uses lib.impl (compiled with --add-exports);
#                             usepeek/Main.class  calls it
#   modules-split/lib.split   holds package app;  splitapp/app/Main.class  is of package app too
#   runtime-base/             a runtime made by jlink with java.base alone
# and writes OUTPUT/stamp last.
foreach(variable JAVAC JLINK SOURCE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "compile_agree.cmake needs -D${variable}=...")
  endif()
endforeach()

function(run tool)
  execute_process(COMMAND ${tool} ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${tool} ${ARGN} failed: ${result}")
  endif()
endfunction()

file(REMOVE_RECURSE ${OUTPUT})
set(S ${SOURCE})
set(O ${OUTPUT})
run(${JAVAC} -d ${O}/opt ${S}/opt/opt/O.java)
run(${JAVAC} -cp ${O}/opt -d ${O}/missing ${S}/missing/Main.java)
run(${JAVAC} -cp ${O}/opt -d ${O}/optional ${S}/optional/Main.java)
if(OPENJFX)
  run(${JAVAC} --module-path ${OPENJFX} --add-modules javafx.graphics -d ${O}/fx
      ${S}/fx/hello/Fx.java ${S}/fx/wrap/Main.java)
endif()
run(${JAVAC} -d ${O}/sql ${S}/sql/Main.java)
run(${JAVAC} -d ${O}/modules-hidden/lib.hidden ${S}/hidden/module-info.java
    ${S}/hidden/lib/api/Api.java ${S}/hidden/lib/impl/Impl.java)
run(${JAVAC} --module-path ${O}/modules-hidden --add-modules lib.hidden
    --add-exports lib.hidden/lib.impl=ALL-UNNAMED -d ${O}/usehidden ${S}/usehidden/Main.java)
run(${JAVAC} --module-path ${O}/modules-hidden --add-modules lib.hidden
    --add-reads m.user=lib.hidden -d ${O}/modules-user/m.user ${S}/user/module-info.java
    ${S}/user/m/user/Main.java)
run(${JAVAC} --module-path ${O}/modules-hidden --add-exports lib.hidden/lib.impl=m.peek
    -d ${O}/modules-peek/m.peek ${S}/peek/module-info.java ${S}/peek/m/peek/Peek.java)
run(${JAVAC} --module-path ${O}/modules-hidden:${O}/modules-peek --add-modules m.peek
    -d ${O}/usepeek ${S}/usepeek/Main.java)
run(${JAVAC} -d ${O}/modules-split/lib.split ${S}/split/module-info.java ${S}/split/app/Helper.java)
run(${JAVAC} -d ${O}/splitapp ${S}/splitapp/app/Main.java)
run(${JLINK} --add-modules java.base --output ${O}/runtime-base)
file(WRITE ${OUTPUT}/stamp "")
