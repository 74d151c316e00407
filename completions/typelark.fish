# fish completion for typelark: its options, and the data files of the
# user's data folder, where a bare name is looked for first.
function __typelark_data_files
    set -l dir $HOME/.local/share/typelark
    if string match -q '/*' -- "$XDG_DATA_HOME"
        set dir $XDG_DATA_HOME/typelark
    end
    for f in $dir/*
        test -f $f; and basename -- $f
    end
end

complete -c typelark -f -a '(__typelark_data_files)' -d 'data file'
complete -c typelark -o T -d 'Test mode: open the window once'
complete -c typelark -o F -d 'Start every pop-up filtering as you type'
complete -c typelark -o K -d 'Choose the hotkey by pressing it'
complete -c typelark -o W -d 'The window: left,top,right,bottom and colours (-W=l,t,r,b)'
complete -c typelark -o X0 -d 'Never paste from the clipboard into a field'
complete -c typelark -o X1 -d 'Enter puts the entry on the clipboard only'
complete -c typelark -o R -d 'Release the resident copy'
complete -c typelark -l print -d 'Pick one entry and print its text'
complete -c typelark -l no-filter -d 'Start --print without filtering'
complete -c typelark -l keep-clipboard -d 'Enter leaves the clipboard alone'
complete -c typelark -l expand -d 'Expand abbreviations as they are typed'
complete -c typelark -l add -d 'Save a text as a new entry'
complete -c typelark -l name -x -d 'Name of the entry --add saves'
complete -c typelark -l shell -x -a 'bash zsh fish' -d 'Print a key binding for a shell'
complete -c typelark -l help -d 'Print the usage text'
complete -c typelark -l version -d 'Print the version'
