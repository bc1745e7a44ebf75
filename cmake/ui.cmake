# sessalink_embed_ui(<target>): compiles the page's files into <target> as
# `sessalink::embedded::ui_files()`. This version embeds the small placeholder page.
function(sessalink_embed_ui target)
  set(base ${CMAKE_SOURCE_DIR}/src/shell/placeholder_ui)
  file(GLOB files CONFIGURE_DEPENDS ${base}/*)
  sessalink_embed(${target} ui_files ${base} ${files})
endfunction()
