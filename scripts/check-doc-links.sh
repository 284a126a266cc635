#!/usr/bin/env bash
# Checks the links and pictures of README.md and docs/*.md: every relative
# target must be a file or folder of this clone, and a #fragment must name a
# heading of the Markdown file it leads to (anchors made as GitHub makes
# them). A target under build/ is made by the tests rather than kept in the
# clone, so it may be missing while a test under tests/ names its file.
# Links to other sites (http:, https:, mailto:) are not followed.
# Prints each broken link as FILE:LINE: TARGET: why, and exits 1 if any.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

# The anchors of a Markdown file's headings, one a line: the heading's text
# (a link's text without its target), lower case, ASCII punctuation but "-"
# and "_" dropped, each space a "-", repeats numbered -1, -2, ...
anchors() {
  awk '
    /^ *(```|~~~)/ { fence = !fence; next }
    fence { next }
    /^ *#+([ \t]|$)/ {
      t = $0
      sub(/^ *#+[ \t]*/, "", t)
      sub(/[ \t]+#+[ \t]*$/, "", t)
      sub(/[ \t]+$/, "", t)
      while (match(t, /\]\([^)]*\)/)) t = substr(t, 1, RSTART) substr(t, RSTART + RLENGTH)
      print t
    }' "$1" |
    tr 'A-Z' 'a-z' | tr -- '-_' '\001\002' | tr -d '[:punct:]' | tr '\001\002 ' '-_-' |
    awk '{ n = seen[$0]++; print (n ? $0 "-" n : $0) }'
}

# FILE<TAB>LINE<TAB>TARGET for each link, picture, reference definition and
# HTML src/href outside code blocks and code spans.
targets() {
  awk '
    /^ *(```|~~~)/ { fence = !fence; next }
    fence { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      if (match(line, /^ *\[[^]]+\]:[ \t]+[^ \t]+/)) {
        d = substr(line, RSTART, RLENGTH); sub(/^[^]]*\]:[ \t]+/, "", d)
        print FILENAME "\t" FNR "\t" d
      }
      rest = line
      while (match(rest, /\]\([^)]*\)/)) {
        print FILENAME "\t" FNR "\t" substr(rest, RSTART + 2, RLENGTH - 3)
        rest = substr(rest, RSTART + RLENGTH)
      }
      rest = line
      while (match(rest, /(src|href)="[^"]*"/)) {
        t = substr(rest, RSTART, RLENGTH); sub(/^[a-z]+="/, "", t); sub(/"$/, "", t)
        print FILENAME "\t" FNR "\t" t
        rest = substr(rest, RSTART + RLENGTH)
      }
    }' "$@"
}

broken=0
report() { echo "$1:$2: $3: $4"; broken=1; }

while IFS=$'\t' read -r file line target; do
  target=${target#<}; target=${target%%>*}
  target=${target%% *}                      # a title after the target
  [[ -z $target || $target =~ ^[A-Za-z][A-Za-z0-9+.-]*: ]] && continue
  path=${target%%#*}
  fragment=""
  [[ $target == *#* ]] && fragment=${target#*#}
  if [[ -z $path ]]; then
    dest=$file
  else
    dest=$(realpath -m --relative-to=. "$(dirname "$file")/$path")
    if [[ $dest == .. || $dest == ../* ]]; then
      report "$file" "$line" "$target" "leads out of the clone"; continue
    fi
    if [[ ! -e $dest ]]; then
      if [[ $dest == build/* ]] && grep -rqF -- "$(basename "$dest")" tests/; then continue; fi
      if [[ $dest == build/* ]]; then
        report "$file" "$line" "$target" "no such file, and no test under tests/ makes it"
      else
        report "$file" "$line" "$target" "no such file"
      fi
      continue
    fi
  fi
  if [[ -n $fragment && $dest == *.md && -f $dest ]] && ! anchors "$dest" | grep -qxF -- "$fragment"; then
    report "$file" "$line" "$target" "no heading of $dest has this anchor"
  fi
done < <(targets README.md docs/*.md)

exit "$broken"
