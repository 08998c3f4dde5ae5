export { AboutScreen, APP_VERSION } from './AboutScreen';
export { HelpScreen } from './HelpScreen';
export { UpdateBanner } from './UpdateBanner';
export { helpArticles, type HelpArticle } from './helpArticles';
