# bash completion for ruo, ruo-unzip and ruo-pack

_ruo() {
  local cur prev words cword split
  _init_completion -s || return
  case $prev in
    -C | --directory | --capture)
      _filedir -d
      return
      ;;
    --trace | --picture-log)
      _filedir
      return
      ;;
    --record)
      _filedir '@(mp4|webm|gif)'
      return
      ;;
    --record-quality)
      COMPREPLY=($(compgen -W 'small high lossless' -- "$cur"))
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
    --scaling)
      COMPREPLY=($(compgen -W 'sharp nearest' -- "$cur"))
      return
      ;;
    --keys | --stop-after | --scale | --record-from | --record-size)
      return
      ;;
  esac
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-C --directory= --bundled --frontend= --scale= --fullscreen
      --scaling= --clock= --keys= --capture= --stop-after= --trace= --picture-log= --record= --record-quality= --record-from= --record-size=
      -h --help --version' -- "$cur"))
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
    --password-file)
      _filedir
      return
      ;;
    -J | --jobs)
      COMPREPLY=($(compgen -W "1 2 4 $(nproc 2>/dev/null)" -- "$cur"))
      return
      ;;
    -P | --password)
      return
      ;;
  esac
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-d --directory= -l -t -p -o -n -j -q -x -P --password=
      --password-file= --raw-names -J --jobs= -h --help --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir '@(zip|ZIP|kvf)'
}
complete -F _ruo_unzip ruo-unzip

_ruo_pack() {
  local cur prev words cword split
  _init_completion -s || return
  case $prev in
    -o | --output | --preview)
      _filedir
      return
      ;;
    --fit)
      COMPREPLY=($(compgen -W 'crop pad' -- "$cur"))
      return
      ;;
    --dither | --start | --length)
      return
      ;;
  esac
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-o --output= --fit= --dither= --start= --length= --preview=
      -n --dry-run -f --force -h --help --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir
}
complete -F _ruo_pack ruo-pack
