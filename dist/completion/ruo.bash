# bash completion for ruo and ruo-unzip

_ruo() {
  local cur prev words cword split
  _init_completion -s || return
  case $prev in
    -C | --directory | --capture)
      _filedir -d
      return
      ;;
    --trace)
      _filedir
      return
      ;;
    --frontend)
      COMPREPLY=($(compgen -W 'auto window terminal headless' -- "$cur"))
      return
      ;;
    --clock)
      COMPREPLY=($(compgen -W 'real virtual' -- "$cur"))
      return
      ;;
    --keys | --stop-after | --scale)
      return
      ;;
  esac
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-C --directory= --bundled --frontend= --scale= --fullscreen
      --clock= --keys= --capture= --stop-after= --trace= -h --help --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
  fi
}
complete -F _ruo ruo

_ruo_unzip() {
  local cur prev words cword split
  _init_completion -s || return
  case $prev in
    -d | --directory)
      _filedir -d
      return
      ;;
  esac
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-d --directory= -h --help --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir '@(zip|ZIP|kvf)'
}
complete -F _ruo_unzip ruo-unzip
