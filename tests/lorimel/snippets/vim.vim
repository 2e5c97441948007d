" Basic settings
set number
set tabstop=4 shiftwidth=4
let g:mapleader = ","

function! s:Trim() abort
  let l:save = winsaveview()
  keeppatterns %s/\s\+$//e
  call winrestview(l:save)
endfunction

augroup trim
  autocmd BufWritePre * call s:Trim()
augroup END
nnoremap <leader>w :w<CR>
if has('nvim') && &compatible == 0
  echo "neovim" 'ok'
endif
